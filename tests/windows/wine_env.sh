# shellcheck shell=bash
# Sourced by the Windows test scripts: a 64-bit Wine prefix of our own
# (created on first use, about 30 s), quiet, with no display driver probing
# for console programs. Sets WINE64, WINESERVER and WINE_TEMP (the Unix path
# of the Windows user's temporary directory).
: "${WINEPREFIX:=$(pwd)/${ORVANE_WIN_BUILD:-build-win64}/wineprefix}"
export WINEPREFIX WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
WINE64=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver
[ -x "$WINE64" ] || { echo "wine64 is not installed (apt-get install wine64)" >&2; exit 1; }
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "creating the Wine prefix $WINEPREFIX"
  "$WINE64" wineboot -i >/dev/null 2>&1
  # Wine's dialog font has no Chinese glyphs (a Chinese Windows has its own
  # CJK fonts): dialogs use DejaVu Sans with Debian's CJK fallback font
  # linked to it.
  for face in "Tahoma" "MS Shell Dlg" "MS Shell Dlg 2" "Microsoft Sans Serif"; do
    "$WINE64" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /t REG_SZ /d 'DejaVu Sans' /f >/dev/null 2>&1 || echo "could not set the dialog font (Chinese may show as boxes)"
  done
  "$WINE64" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
    /v 'DejaVu Sans' /t REG_MULTI_SZ /d 'DroidSansFallbackFull.ttf,Droid Sans Fallback' /f >/dev/null 2>&1 || echo "could not set the dialog font (Chinese may show as boxes)"
  "$WINESERVER" -w
fi
WINE_TEMP=$("$WINE64" cmd /c echo %TEMP% 2>/dev/null | tr -d '\r')
WINE_TEMP=$("$WINE64" winepath -u "$WINE_TEMP" 2>/dev/null | tr -d '\r')
WINE_TEMP=${WINE_TEMP%/}

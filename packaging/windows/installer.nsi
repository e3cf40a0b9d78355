; Per-user installer of orvane-gui: no administrator rights, a Start-menu
; shortcut, and an uninstaller that removes what was installed.
;   makensis -DEXE=<orvane-gui.exe> -DOUT=<setup.exe> [-DTARGET=amd64-unicode] installer.nsi
Unicode true
!ifdef TARGET
  Target ${TARGET}
!endif
!ifndef EXE
  !error "EXE (the program to install) is not defined"
!endif
!ifndef OUT
  !define OUT "orvane-gui-setup-1.0.0.exe"
!endif

!define APPNAME "Orvane控制面板"
!define UNINSTKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\orvane-gui"

Name "${APPNAME}"
OutFile "${OUT}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\orvane-gui"
SetCompressor /SOLID lzma
ManifestDPIAware true

VIProductVersion 1.0.0.0
VIFileVersion 1.0.0.0
VIAddVersionKey /LANG=0 "ProductName" "Orvane Control"
VIAddVersionKey /LANG=0 "CompanyName" "Orvane Control"
VIAddVersionKey /LANG=0 "FileDescription" "Orvane Control"
VIAddVersionKey /LANG=0 "FileVersion" "1.0.0.0"
VIAddVersionKey /LANG=0 "ProductVersion" "1.0.0"
VIAddVersionKey /LANG=0 "LegalCopyright" "Orvane Control"

!include "MUI2.nsh"
!define MUI_ICON "${__FILEDIR__}\orvane-gui.ico"
!define MUI_UNICON "${__FILEDIR__}\orvane-gui.ico"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

Function .onInit
  SetShellVarContext current
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  File "/oname=orvane-gui.exe" "${EXE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${APPNAME}.lnk" "$INSTDIR\orvane-gui.exe" "" "$INSTDIR\orvane-gui.exe" 0
  WriteRegStr HKCU "${UNINSTKEY}" "DisplayName" "${APPNAME}"
  WriteRegStr HKCU "${UNINSTKEY}" "DisplayVersion" "1.0.0"
  WriteRegStr HKCU "${UNINSTKEY}" "Publisher" "Orvane Control"
  WriteRegStr HKCU "${UNINSTKEY}" "DisplayIcon" "$INSTDIR\orvane-gui.exe"
  WriteRegStr HKCU "${UNINSTKEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTKEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTKEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTKEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTKEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\${APPNAME}.lnk"
  Delete "$INSTDIR\orvane-gui.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ; The web view's profile, which the program keeps for the runtime.
  RMDir /r "$LOCALAPPDATA\orvane-gui"
  DeleteRegKey HKCU "${UNINSTKEY}"
SectionEnd

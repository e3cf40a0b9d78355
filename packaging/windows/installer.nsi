; Per-user installer of orvane-gui: no administrator rights, a Start-menu
; shortcut, the third-party notices beside the program, and an uninstaller
; that removes what was installed.
;   makensis -DEXE=<orvane-gui.exe> -DNOTICES=<THIRD-PARTY-NOTICES.txt> -DOUT=<setup.exe>
;            [-DTARGET=amd64-unicode] [-DCLOSE_WAIT_MS=10000] installer.nsi
;
; A copy of the program that runs from the installation folder holds its
; file: installing over it and uninstalling it first close it. Interactively
; the user is asked (OK closes it, Cancel leaves everything as it was); with
; /S it is closed without asking. Closing asks the window to close
; (WM_CLOSE to the class OrvaneControlPanel) and waits up to CLOSE_WAIT_MS
; for the file to be released; a copy with no such window (still starting,
; or showing a start-up message) or one that stays is ended (taskkill /F),
; again waiting up to CLOSE_WAIT_MS.
; Exit status: 0 done, 1 cancelled by the user, 3 the program's files stay
; in use (nothing was changed; the uninstall entry stays while any of our
; files does).
Unicode true
!ifdef TARGET
  Target ${TARGET}
!endif
!ifndef EXE
  !error "EXE (the program to install) is not defined"
!endif
!ifndef NOTICES
  !error "NOTICES (the third-party notices file) is not defined"
!endif
!ifndef OUT
  !define OUT "orvane-gui-setup-1.0.0.exe"
!endif
!ifndef CLOSE_WAIT_MS
  !define CLOSE_WAIT_MS 10000
!endif

!define APPNAME "Orvane控制面板"
!define UNINSTKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\orvane-gui"
!define WINDOWCLASS "OrvaneControlPanel"
!define PROGRAM "orvane-gui.exe"
!define NOTICESFILE "THIRD-PARTY-NOTICES.txt"
!define EXIT_IN_USE 3

Name "${APPNAME}"
OutFile "${OUT}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\orvane-gui"
; An upgrade goes where the installed copy is.
InstallDirRegKey HKCU "${UNINSTKEY}" "InstallLocation"
SetCompressor /SOLID lzma
ManifestDPIAware true
; A file that cannot be written ends the installation (Retry/Cancel), never
; a skipped file.
AllowSkipFiles off

VIProductVersion 1.0.0.0
VIFileVersion 1.0.0.0
VIAddVersionKey /LANG=0 "ProductName" "Orvane Control"
VIAddVersionKey /LANG=0 "CompanyName" "Orvane Control"
VIAddVersionKey /LANG=0 "FileDescription" "Orvane Control"
VIAddVersionKey /LANG=0 "FileVersion" "1.0.0.0"
VIAddVersionKey /LANG=0 "ProductVersion" "1.0.0"
VIAddVersionKey /LANG=0 "LegalCopyright" "Orvane Control"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "WinMessages.nsh"
!define MUI_ICON "${__FILEDIR__}\orvane-gui.ico"
!define MUI_UNICON "${__FILEDIR__}\orvane-gui.ico"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

; The running-program functions, once for the installer and once (un.) for
; the uninstaller.
!macro RUNNING_PROGRAM_FUNCTIONS un
; $R0 = 1 while a running program holds $INSTDIR\orvane-gui.exe: Windows
; refuses to open the file of a running program for writing.
Function ${un}ProgramInUse
  StrCpy $R0 0
  ${If} ${FileExists} "$INSTDIR\${PROGRAM}"
    ClearErrors
    FileOpen $R1 "$INSTDIR\${PROGRAM}" a
    ${If} ${Errors}
      StrCpy $R0 1
    ${Else}
      FileClose $R1
    ${EndIf}
  ${EndIf}
FunctionEnd

; Polls until the file is released or CLOSE_WAIT_MS has passed; $R0 as above.
Function ${un}WaitForRelease
  StrCpy $R2 0
  ${Do}
    Call ${un}ProgramInUse
    ${If} $R0 == 0
    ${OrIf} $R2 >= ${CLOSE_WAIT_MS}
      ${Break}
    ${EndIf}
    Sleep 250
    IntOp $R2 $R2 + 250
  ${Loop}
FunctionEnd

; Leaves with the program closed, or ends the run: status 1 when the user
; declines, EXIT_IN_USE when the file stays in use.
Function ${un}CloseRunningProgram
  Call ${un}ProgramInUse
  ${If} $R0 == 0
    Return
  ${EndIf}
  MessageBox MB_OKCANCEL|MB_ICONEXCLAMATION|MB_SETFOREGROUND \
    "${APPNAME} 正在运行，需要先关闭它。$\r$\n$\r$\n点击“确定”关闭它并继续，点击“取消”退出（不做任何更改）。" \
    /SD IDOK IDOK close
  SetErrorLevel 1
  Quit
  close:
  DetailPrint "正在关闭 ${APPNAME}……"
  ; Every window of the program is asked to close, as the user would.
  StrCpy $R3 0
  StrCpy $R5 0
  ${Do}
    FindWindow $R3 "${WINDOWCLASS}" "" 0 $R3
    ${If} $R3 == 0
      ${Break}
    ${EndIf}
    SendMessage $R3 ${WM_CLOSE} 0 0 /TIMEOUT=2000
    IntOp $R5 $R5 + 1
  ${Loop}
  ${If} $R5 > 0
    Call ${un}WaitForRelease
  ${EndIf}
  ${If} $R0 == 1
    ; No window, or one that does not close (a dialog is open): the process
    ; of this user that runs the program is ended.
    DetailPrint "${APPNAME} 未响应关闭请求，正在结束其进程……"
    nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM ${PROGRAM}'
    Pop $R4
    Call ${un}WaitForRelease
  ${EndIf}
  ${If} $R0 == 1
    MessageBox MB_OK|MB_ICONSTOP \
      "无法关闭 ${APPNAME}：$INSTDIR\${PROGRAM} 仍被占用。$\r$\n请手动关闭后重试。未做任何更改。" /SD IDOK
    SetErrorLevel ${EXIT_IN_USE}
    Quit
  ${EndIf}
  DetailPrint "${APPNAME} 已关闭"
FunctionEnd
!macroend
!insertmacro RUNNING_PROGRAM_FUNCTIONS ""
!insertmacro RUNNING_PROGRAM_FUNCTIONS "un."

Function .onInit
  SetShellVarContext current
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Install"
  Call CloseRunningProgram
  SetOutPath "$INSTDIR"
  File "/oname=${PROGRAM}" "${EXE}"
  File "/oname=${NOTICESFILE}" "${NOTICES}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${APPNAME}.lnk" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0
  ; The entry is written once the files are in place.
  WriteRegStr HKCU "${UNINSTKEY}" "DisplayName" "${APPNAME}"
  WriteRegStr HKCU "${UNINSTKEY}" "DisplayVersion" "1.0.0"
  WriteRegStr HKCU "${UNINSTKEY}" "Publisher" "Orvane Control"
  WriteRegStr HKCU "${UNINSTKEY}" "DisplayIcon" "$INSTDIR\${PROGRAM}"
  WriteRegStr HKCU "${UNINSTKEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTKEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTKEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTKEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTKEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Call un.CloseRunningProgram
  ; The program goes first: while it cannot be removed nothing else is, and
  ; the installation stays whole and listed.
  Delete "$INSTDIR\${PROGRAM}"
  ${If} ${FileExists} "$INSTDIR\${PROGRAM}"
    SetErrorLevel ${EXIT_IN_USE}
    Abort "无法删除 $INSTDIR\${PROGRAM}（文件被占用），未做任何更改。"
  ${EndIf}
  Delete "$SMPROGRAMS\${APPNAME}.lnk"
  Delete "$INSTDIR\${NOTICESFILE}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ; The web view's profile, which the program keeps for the runtime.
  RMDir /r "$LOCALAPPDATA\orvane-gui"
  ; The entry goes only once every file of ours is gone.
  ${If} ${FileExists} "$INSTDIR\${NOTICESFILE}"
  ${OrIf} ${FileExists} "$INSTDIR\uninstall.exe"
    SetErrorLevel ${EXIT_IN_USE}
    Abort "无法删除 $INSTDIR 中的文件，卸载信息保留；请关闭占用它们的程序后再次卸载。"
  ${EndIf}
  DeleteRegKey HKCU "${UNINSTKEY}"
SectionEnd

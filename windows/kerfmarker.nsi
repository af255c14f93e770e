; The Windows installer, kerfmarker-<version>-setup.exe (windows/package.sh
; makes it with makensis). It installs both DLLs and registers each with
; the regsvr32 of its bitness (the 32-bit one in the 32-bit registry view),
; kerfcut.exe of the system's bitness, the interface definition and
; README-windows.txt, and offers to put kerfcut.exe on the PATH. The
; uninstaller unregisters both DLLs and removes every file and key the
; installer made. /S installs and uninstalls silently, /D=FOLDER (last on
; the command line) chooses the folder.
;
;   makensis -DVERSION=1.0 -DSTAGE=<folder> -DOUTFILE=<setup.exe> kerfmarker.nsi
;
; STAGE holds README-windows.txt, kerfmarker.idl, automation_base.idl and
; x86\ and x64\, each with kerfmarker.dll and kerfcut.exe.

Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show

!include LogicLib.nsh
!include x64.nsh
!include StrFunc.nsh
!include WinMessages.nsh
${StrStr}
${UnStrRep}

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kerfmarker"
!define ENVIRONMENT_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"

Name "Kerfmarker ${VERSION}"
OutFile "${OUTFILE}"
BrandingText "Kerfmarker ${VERSION}"

Page components
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; The uninstall entry goes to the system's own view, where the list of
; installed programs reads it; the default folder is the system's own
; Program Files unless /D chose one.
Function .onInit
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
  ${If} $INSTDIR == ""
    ${If} ${RunningX64}
      StrCpy $INSTDIR "$PROGRAMFILES64\Kerfmarker"
    ${Else}
      StrCpy $INSTDIR "$PROGRAMFILES\Kerfmarker"
    ${EndIf}
  ${EndIf}
FunctionEnd

Function un.onInit
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
FunctionEnd

; regsvr32 of the DLL's bitness: the installer is a 32-bit program, whose
; $SYSDIR is the 32-bit system folder on 64-bit Windows; with the folder
; redirection off, it is the 64-bit one.
!macro Regsvr32 BITS ARGUMENTS
  !if ${BITS} == 64
    ${DisableX64FSRedirection}
  !endif
  ExecWait '"$SYSDIR\regsvr32.exe" /s ${ARGUMENTS}' $0
  !if ${BITS} == 64
    ${EnableX64FSRedirection}
  !endif
!macroend

!macro Register BITS DLL
  !insertmacro Regsvr32 ${BITS} '"${DLL}"'
  ${If} $0 != 0
    MessageBox MB_OK|MB_ICONSTOP "regsvr32 could not register ${DLL} (exit status $0)." /SD IDOK
    SetErrorLevel 3
    Abort
  ${EndIf}
  DetailPrint "Registered ${DLL}"
!macroend

Section "Kerfmarker (the component and kerfcut.exe)" SectionMain
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "${STAGE}\README-windows.txt"
  File "${STAGE}\kerfmarker.idl"
  File "${STAGE}\automation_base.idl"
  ${If} ${RunningX64}
    File "/oname=kerfcut.exe" "${STAGE}\x64\kerfcut.exe"
  ${Else}
    File "/oname=kerfcut.exe" "${STAGE}\x86\kerfcut.exe"
  ${EndIf}
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Kerfmarker ${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

  SetOutPath "$INSTDIR\x86"
  File "${STAGE}\x86\kerfmarker.dll"
  !insertmacro Register 32 "$INSTDIR\x86\kerfmarker.dll"
  ${If} ${RunningX64}
    SetOutPath "$INSTDIR\x64"
    File "${STAGE}\x64\kerfmarker.dll"
    !insertmacro Register 64 "$INSTDIR\x64\kerfmarker.dll"
  ${EndIf}
SectionEnd

Section "Add kerfcut.exe to the PATH" SectionPath
  ReadRegStr $0 HKLM "${ENVIRONMENT_KEY}" "Path"
  ${StrStr} $1 "$0;" ";$INSTDIR;"
  ${If} $1 == ""
    WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" "$0;$INSTDIR"
    ; Programs started from now on see the new PATH.
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=500
    DetailPrint "Added $INSTDIR to the PATH"
  ${EndIf}
SectionEnd

Section "Uninstall"
  ; The 64-bit DLL first: both registrations share the ProgID keys, and
  ; the second regsvr32 /u finds them gone, which it accepts.
  ${If} ${RunningX64}
    !insertmacro Regsvr32 64 '/u "$INSTDIR\x64\kerfmarker.dll"'
  ${EndIf}
  !insertmacro Regsvr32 32 '/u "$INSTDIR\x86\kerfmarker.dll"'

  ; The folder as the installer spelt it: $INSTDIR here is where this
  ; uninstaller was started from, which may name the folder differently.
  ReadRegStr $2 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $2 == ""
    StrCpy $2 "$INSTDIR"
  ${EndIf}
  ReadRegStr $0 HKLM "${ENVIRONMENT_KEY}" "Path"
  ; Whole entries only, so that a folder such as Kerfmarker2 stays.
  ${UnStrRep} $1 "$0;" ";$2;" ";"
  StrCpy $1 "$1" -1
  ${If} $1 != $0
    WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" "$1"
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=500
  ${EndIf}

  Delete "$INSTDIR\x86\kerfmarker.dll"
  Delete "$INSTDIR\x64\kerfmarker.dll"
  RMDir "$INSTDIR\x86"
  RMDir "$INSTDIR\x64"
  Delete "$INSTDIR\kerfcut.exe"
  Delete "$INSTDIR\README-windows.txt"
  Delete "$INSTDIR\kerfmarker.idl"
  Delete "$INSTDIR\automation_base.idl"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

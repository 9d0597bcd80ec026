; VelkorSetup.exe: the Windows installer of Velkor (velkor.exe, the desktop
; program, and velkor-cli.exe, the console program). Built by
; scripts/package-windows; by hand:
;
;   makensis -DVERSION=1.2.3 -DFILES_NSH=<files.nsh> -DUNFILES_NSH=<unfiles.nsh> \
;            -DICON=<velkor.ico> -DOUTFILE=<dist>/VelkorSetup.exe packaging/windows/velkor.nsi
;
; FILES_NSH holds the `File` lines of the program folder (velkor.exe,
; velkor-cli.exe and the text files beside them), UNFILES_NSH the matching
; `Delete` lines: the uninstaller removes what was installed and nothing else.
; Both first check each file with CHECK_NOT_IN_USE.
;
; A per-user install: no administrator rights, everything below the user's own
; folders and HKEY_CURRENT_USER.
;   program     %LOCALAPPDATA%\Programs\Velkor (velkor.exe, velkor-cli.exe, uninstall.exe)
;   Start menu  %APPDATA%\Microsoft\Windows\Start Menu\Programs\Velkor.lnk
;   uninstall   HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velkor
;   links       HKCU\Software\Classes\velkor (the velkor:// scheme, opened by velkor.exe)
;
; Switches:
;   /S          silent install (or uninstall)
;   /RUN        start velkor.exe when the install has finished, or again when
;               it stopped without changing anything (the program's
;               self-update passes "/S /RUN")
;   /D=<folder> install folder (last on the command line, unquoted: NSIS's rule)
;   uninstall.exe /S            silent uninstall; keeps the user's settings
;   uninstall.exe /S /REMOVEDATA   silent uninstall that also removes them
;
; A running Velkor is closed before files are replaced or removed: its
; notification-area window (class "VelkorTrayWindow") is sent WM_CLOSE, which
; velkor.exe answers as it answers "Quit", and a program that has not ended
; after 5 seconds is ended.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!ifndef VERSION
  !error "VERSION is not defined: makensis -DVERSION=<program version> ..."
!endif
!ifndef FILES_NSH
  !error "FILES_NSH is not defined (scripts/package-windows writes it)"
!endif
!ifndef UNFILES_NSH
  !error "UNFILES_NSH is not defined (scripts/package-windows writes it)"
!endif
!ifndef ICON
  !error "ICON is not defined: velkor.exe's icon (packaging/windows/make-ico.py)"
!endif
!ifndef OUTFILE
  !define OUTFILE "VelkorSetup.exe"
!endif
; The four-number form Windows' version resource needs (1.2.3 -> 1.2.3.0).
!ifndef VERSION_QUAD
  !define VERSION_QUAD "0.0.0.0"
!endif

!define PRODUCT "Velkor"
!define PUBLISHER "The Velkor developers"
!define PROGRAM "velkor.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Velkor"
!define SCHEME_KEY "Software\Classes\velkor"
!define SHORTCUT "$SMPROGRAMS\Velkor.lnk"
; The window the running program keeps for its notification-area icon.
!define APP_WINDOW_CLASS "VelkorTrayWindow"
!define CLOSE_WAIT_MS 5000
!define IN_USE_WAIT_MS 3000

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Velkor"
; An update goes where the installed version is.
InstallDirRegKey HKCU "${UNINST_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION_QUAD}"
VIFileVersion "${VERSION_QUAD}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (C) 2026-2027 ${PUBLISHER}"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM}"
!define MUI_FINISHPAGE_RUN_TEXT "Start Velkor"
!define MUI_COMPONENTSPAGE_NODESC

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; Stops when a file of the program folder is held open by another program (a
; velkor-cli.exe still running, a virus scanner): silently after IN_USE_WAIT_MS
; (the self-update's velkor.exe exits just after starting the installer and
; may not have ended yet), else once the user stops retrying. Nothing has been
; changed at that point.
!macro CHECK_NOT_IN_USE name
  ${If} ${FileExists} "$INSTDIR\${name}"
    StrCpy $8 0
    ${Do}
      ClearErrors
      FileOpen $9 "$INSTDIR\${name}" a
      ${IfNot} ${Errors}
        FileClose $9
        ${Break}
      ${EndIf}
      ${If} $8 < ${IN_USE_WAIT_MS}
        Sleep 200
        IntOp $8 $8 + 200
        ${Continue}
      ${EndIf}
      DetailPrint "$INSTDIR\${name} is in use by another program"
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
        "$INSTDIR\${name} is in use by another program. Close that program, then retry." /SD IDCANCEL IDRETRY +2
      Abort "$INSTDIR\${name} is in use by another program"
    ${Loop}
  ${EndIf}
!macroend

; Closes a running Velkor: WM_CLOSE to its window, then up to CLOSE_WAIT_MS
; for the process to end, then TerminateProcess. Repeats for a second window
; (a second copy started from elsewhere), at most four times.
!macro DEFINE_CLOSE_RUNNING un
Function ${un}CloseRunningVelkor
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  StrCpy $4 0
  ${Do}
    FindWindow $0 "${APP_WINDOW_CLASS}"
    ${If} $0 = 0
      ${Break}
    ${EndIf}
    ${If} $4 = 0
      MessageBox MB_OKCANCEL|MB_ICONINFORMATION "Velkor is running. It will be closed to continue." \
        /SD IDOK IDOK +2
      Abort
    ${EndIf}
    DetailPrint "Closing the running Velkor..."
    StrCpy $1 0
    System::Call 'user32::GetWindowThreadProcessId(p r0, *i .r1) i'
    ; SYNCHRONIZE | PROCESS_TERMINATE
    System::Call 'kernel32::OpenProcess(i 0x00100001, i 0, i r1) p .r2'
    System::Call 'user32::PostMessageW(p r0, i 0x0010, p 0, p 0) i'
    ${If} $2 P<> 0
      System::Call 'kernel32::WaitForSingleObject(p r2, i ${CLOSE_WAIT_MS}) i .r3'
      ${If} $3 <> 0
        DetailPrint "Velkor did not close; ending it"
        System::Call 'kernel32::TerminateProcess(p r2, i 1) i'
        System::Call 'kernel32::WaitForSingleObject(p r2, i ${CLOSE_WAIT_MS}) i'
      ${EndIf}
      System::Call 'kernel32::CloseHandle(p r2) i'
    ${Else}
      ; The process cannot be opened: wait for its window to go.
      StrCpy $3 0
      ${DoWhile} $3 < ${CLOSE_WAIT_MS}
        Sleep 100
        IntOp $3 $3 + 100
        System::Call 'user32::IsWindow(p r0) i .r1'
        ${IfThen} $1 = 0 ${|} ${Break} ${|}
      ${Loop}
    ${EndIf}
    IntOp $4 $4 + 1
  ${LoopWhile} $4 < 4
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro DEFINE_CLOSE_RUNNING ""
!insertmacro DEFINE_CLOSE_RUNNING "un."

Function .onInit
  SetShellVarContext current
FunctionEnd

; Whether "/RUN" is on the command line (sets the error flag when it is not).
!macro IF_RUN_SWITCH
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/RUN" $1
!macroend

; A silent update that stopped (a file in use) has changed nothing: with
; "/RUN" the program that was closed for it is started again.
Function .onInstFailed
  !insertmacro IF_RUN_SWITCH
  ${IfNot} ${Errors}
  ${AndIf} ${FileExists} "$INSTDIR\${PROGRAM}"
    SetOutPath "$INSTDIR"
    Exec '"$INSTDIR\${PROGRAM}"'
  ${EndIf}
FunctionEnd

Section "Velkor" SecProgram
  SectionIn RO
  Call CloseRunningVelkor
  SetOutPath "$INSTDIR"
  ; A file that cannot be replaced (still in use) stops the install; there is
  ; no "ignore" that would leave an old and a new file side by side.
  AllowSkipFiles off
  SetOverwrite on
  !include "${FILES_NSH}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateShortcut "${SHORTCUT}" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0 SW_SHOWNORMAL "" \
    "Addon manager for The Elder Scrolls Online"

  ; velkor:// links (velkor.exe registers the same values at every start).
  WriteRegStr HKCU "${SCHEME_KEY}" "" "URL:Velkor Protocol"
  WriteRegStr HKCU "${SCHEME_KEY}" "URL Protocol" ""
  WriteRegStr HKCU "${SCHEME_KEY}\DefaultIcon" "" '"$INSTDIR\${PROGRAM}",0'
  WriteRegStr HKCU "${SCHEME_KEY}\shell\open\command" "" '"$INSTDIR\${PROGRAM}" "%1"'

  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM},0"
  WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINST_KEY}" "EstimatedSize" $0

  ; "/RUN": start the new program (the self-update's silent install).
  !insertmacro IF_RUN_SWITCH
  ${IfNot} ${Errors}
    Exec '"$INSTDIR\${PROGRAM}"'
  ${EndIf}
SectionEnd

; ---- uninstaller ----

; $1 = the program of the command line $0 when that begins with a quoted
; path, else "". Uses $2 and $3.
Function un.QuotedProgram
  StrCpy $1 ""
  StrCpy $2 $0 1
  ${If} $2 == '"'
    StrCpy $3 1
    ${Do}
      StrCpy $2 $0 1 $3
      ${If} $2 == ""
        ${Break}
      ${EndIf}
      ${If} $2 == '"'
        IntOp $2 $3 - 1
        StrCpy $1 $0 $2 1
        ${Break}
      ${EndIf}
      IntOp $3 $3 + 1
    ${Loop}
  ${EndIf}
FunctionEnd

Section "un.Velkor" SecUnProgram
  SectionIn RO
  Call un.CloseRunningVelkor
  !include "${UNFILES_NSH}"
  Delete "$INSTDIR\${UNINSTALLER}"
  ; Only when empty: a folder the user chose may hold files of their own.
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"
  ; The scheme is removed when it opens this installation or a program that
  ; is no longer there; a copy of velkor.exe elsewhere that registered itself
  ; since keeps it.
  ReadRegStr $0 HKCU "${SCHEME_KEY}\shell\open\command" ""
  Call un.QuotedProgram
  ${If} $0 == '"$INSTDIR\${PROGRAM}" "%1"'
  ${OrIf} $1 == ""
  ${OrIfNot} ${FileExists} "$1"
    DeleteRegKey HKCU "${SCHEME_KEY}"
  ${EndIf}
  DeleteRegKey HKCU "${UNINST_KEY}"
SectionEnd

; Not selected unless the user ticks it (or passes /REMOVEDATA): settings,
; the log, caches, profiles and the default backup folder stay.
Section /o "un.My settings, profiles and backups" SecUnData
  RMDir /r "$APPDATA\Velkor"
  RMDir /r "$LOCALAPPDATA\Velkor"
  RMDir /r "$PROFILE\.velkor"
SectionEnd

Function un.onInit
  SetShellVarContext current
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVEDATA" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecUnData}
  ${EndIf}
FunctionEnd

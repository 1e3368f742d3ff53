; The per-user installer: no administrator rights, into
; %LOCALAPPDATA%\Programs\SettingTool, a Start-menu shortcut, "Open with"
; for .nds under HKCU\Software\Classes (the user's default program left
; alone), and an uninstaller in the list of installed programs.
; makensis -DVERSION=... -DSTAGE=<folder> -DFILES=<files.nsh> -DOUTFILE=<setup.exe> SettingTool.nsi
Unicode true
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma
; A file that cannot be written ends the install with an error, never with
; it skipped.
AllowSkipFiles off

!include "MUI2.nsh"

!define APPNAME "SettingTool"
!define UNINSTKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\SettingTool"
!define PROGID "Mirandol.SettingTool.nds"

Name "$(AppName)"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\SettingTool"
InstallDirRegKey HKCU "${UNINSTKEY}" "InstallLocation"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "Mirandol Network setting tool"
VIAddVersionKey /LANG=1033 "FileDescription" "Mirandol Network setting tool setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "CompanyName" "Mirandol"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Mirandol"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
; The user's interface language picks one of these.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Japanese"

LangString AppName ${LANG_ENGLISH} "Mirandol Network setting tool"
LangString AppName ${LANG_JAPANESE} "Mirandol ネットワーク設定ツール"
LangString RomType ${LANG_ENGLISH} "Nintendo DS ROM image"
LangString RomType ${LANG_JAPANESE} "ニンテンドーDS ROMファイル"
LangString CloseIt ${LANG_ENGLISH} "Mirandol Network setting tool is running. Close it (the window and any ndsnetset), then press Retry."
LangString CloseIt ${LANG_JAPANESE} "Mirandol ネットワーク設定ツールが実行中です。終了してから（ウィンドウとndsnetsetのすべて）、再試行を押してください。"

; A running SettingTool.exe or ndsnetset.exe holds this mutex (see the
; programs' MarkProgramRunning); their files cannot be replaced meanwhile.
; Asks to close them (Retry/Cancel); silent, or cancelled: ends with exit
; status 2 before anything was touched.
!macro RefuseWhileRunning
    retry:
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "Local\Mirandol.SettingTool.Running") p .r0'
    IntPtrCmp $0 0 free
    System::Call 'kernel32::CloseHandle(p r0)'
    IfSilent stop
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(CloseIt)" IDRETRY retry
    stop:
    SetErrorLevel 2
    Quit
    free:
!macroend

Function .onInit
    !insertmacro RefuseWhileRunning
FunctionEnd

Function un.onInit
    !insertmacro RefuseWhileRunning
FunctionEnd

Section
    SetShellVarContext current
    SetOutPath "$INSTDIR"
    File /r "${STAGE}\*.*"
    WriteUninstaller "$INSTDIR\Uninstall.exe"
    CreateShortcut "$SMPROGRAMS\$(AppName).lnk" "$INSTDIR\SettingTool.exe"

    ; Offered for .nds files; the program the user chose stays the default.
    WriteRegStr HKCU "Software\Classes\${PROGID}" "" "$(RomType)"
    WriteRegStr HKCU "Software\Classes\${PROGID}\DefaultIcon" "" "$INSTDIR\SettingTool.exe,0"
    WriteRegStr HKCU "Software\Classes\${PROGID}\shell\open\command" "" '"$INSTDIR\SettingTool.exe" "%1"'
    WriteRegStr HKCU "Software\Classes\.nds\OpenWithProgids" "${PROGID}" ""
    WriteRegStr HKCU "Software\Classes\Applications\SettingTool.exe\shell\open\command" "" '"$INSTDIR\SettingTool.exe" "%1"'
    WriteRegStr HKCU "Software\Classes\Applications\SettingTool.exe\SupportedTypes" ".nds" ""

    WriteRegStr HKCU "${UNINSTKEY}" "DisplayName" "$(AppName)"
    WriteRegStr HKCU "${UNINSTKEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTKEY}" "Publisher" "Mirandol"
    WriteRegStr HKCU "${UNINSTKEY}" "DisplayIcon" "$INSTDIR\SettingTool.exe,0"
    WriteRegStr HKCU "${UNINSTKEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTKEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKCU "${UNINSTKEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTKEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTKEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    SetShellVarContext current
    ; The installed files by name (the user's language choice among them),
    ; never the folder's other contents.
    !include "${FILES}"
    Delete "$INSTDIR\SettingTool.ini"
    ; Where the program keeps its INI when its own folder is not writable;
    ; the folder goes only if nothing else is in it.
    Delete "$APPDATA\SettingTool\SettingTool.ini"
    RMDir "$APPDATA\SettingTool"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\$(AppName).lnk"

    DeleteRegKey HKCU "Software\Classes\${PROGID}"
    DeleteRegValue HKCU "Software\Classes\.nds\OpenWithProgids" "${PROGID}"
    DeleteRegKey /ifempty HKCU "Software\Classes\.nds\OpenWithProgids"
    DeleteRegKey /ifempty HKCU "Software\Classes\.nds"
    DeleteRegKey HKCU "Software\Classes\Applications\SettingTool.exe"
    DeleteRegKey HKCU "${UNINSTKEY}"
SectionEnd

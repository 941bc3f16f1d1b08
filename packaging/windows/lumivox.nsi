; The Windows installer: the VST3 bundle into Common Files\VST3, where every VST3 host looks,
; and lumivox-render.exe with the uninstaller into Program Files\Lumivox.
; makensis -DVERSION=<version> -DSTAGE=<folder with Lumivox.vst3 and lumivox-render.exe> -DOUTFILE=<setup.exe>
; A 64-bit installer: it writes to the 64-bit Program Files and registry without redirection.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

Name "Lumivox ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Lumivox"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Lumivox"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
    SetRegView 64
FunctionEnd

Function un.onInit
    SetRegView 64
FunctionEnd

Section "Lumivox"
    SetShellVarContext all
    RMDir /r "$COMMONFILES64\VST3\Lumivox.vst3"
    SetOutPath "$COMMONFILES64\VST3\Lumivox.vst3"
    File /r "${STAGE}/Lumivox.vst3/*"

    SetOutPath "$INSTDIR"
    File "${STAGE}/lumivox-render.exe"
    File "${STAGE}/README.txt"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Lumivox ${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Quillfen"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    SetShellVarContext all
    RMDir /r "$COMMONFILES64\VST3\Lumivox.vst3"
    ; Common Files\VST3 stays when other plug-ins live there.
    RMDir "$COMMONFILES64\VST3"
    Delete "$INSTDIR\lumivox-render.exe"
    Delete "$INSTDIR\README.txt"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

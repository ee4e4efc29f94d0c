; The setup of one role's shell: per machine, German, silent when asked.
;
; make-setup writes the role's texts and files into ROLE_NSH (EXE, FOLDER, DESCRIPTION,
; VERSION, VERSION4, EXE_SOURCE, ICON, OUTFILE, and the signing hooks when configured).
;
; Switches (setup):       /S  silent   /D=<folder>  (last, unquoted)   /NODESKTOP   /LOG=<file>
;                         /REQUIRERUNTIME
; Switches (Uninstall.exe): /S  silent   /REMOVEDATA   /LOG=<file>
; Exit status: 0 done, 1 cancelled by the user, 2 stopped before anything was changed
; (the reason is in the log), 3 installed, but no WebView2 runtime found afterwards (only
; with /REQUIRERUNTIME; without it such a run ends with 0).

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma
AllowSkipFiles off

!include "${ROLE_NSH}"
!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include Sections.nsh
!include Win\COM.nsh
!include Win\Propkey.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${EXE}"
!define RUNTIME_DOWNLOAD "https://developer.microsoft.com/en-us/microsoft-edge/webview2/"
; Microsoft's offline (standalone) runtime installer, then its small online bootstrapper.
!define RUNTIME_SETUP_1 "MicrosoftEdgeWebView2RuntimeInstallerX64.exe"
!define RUNTIME_SETUP_2 "MicrosoftEdgeWebview2Setup.exe"

Name "${DESCRIPTION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Vellamoria\${FOLDER}"
BrandingText "Vellamoria ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_UNCOMPONENTSPAGE_NODESC

!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "German"

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey /LANG=${LANG_GERMAN} "ProductName" "${EXE}"
VIAddVersionKey /LANG=${LANG_GERMAN} "FileDescription" "${DESCRIPTION} – Setup"
VIAddVersionKey /LANG=${LANG_GERMAN} "CompanyName" "Vellamoria"
VIAddVersionKey /LANG=${LANG_GERMAN} "LegalCopyright" "Vellamoria"
VIAddVersionKey /LANG=${LANG_GERMAN} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_GERMAN} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_GERMAN} "InternalName" "${EXE}-Setup"
VIAddVersionKey /LANG=${LANG_GERMAN} "OriginalFilename" "${EXE}-Setup-${VERSION}.exe"

Var LogFile
Var RequireRuntime

; ------------------------------------------------------------------ shared by both programs

!macro SHARED_FUNCTIONS UN
  ; /LOG=<file>: what the setup says also goes to this file (UTF-16, appended), so that a
  ; silent run leaves its messages where the deployment tool can read them.
  Function ${UN}OpenLog
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/LOG=" $R1
    ${IfNot} ${Errors}
    ${AndIf} $R1 != ""
      ClearErrors
      FileOpen $LogFile $R1 a
      ${If} ${Errors}
        StrCpy $LogFile ""
      ${Else}
        FileSeek $LogFile 0 END $R2
        ${If} $R2 == 0
          FileWriteUTF16LE /BOM $LogFile ""
        ${EndIf}
      ${EndIf}
    ${EndIf}
  FunctionEnd

  ; The text on the stack goes to the details list and the log.
  Function ${UN}Log
    Exch $R0
    DetailPrint $R0
    ${If} $LogFile != ""
      FileWriteUTF16LE $LogFile "$R0$\r$\n"
    ${EndIf}
    Pop $R0
  FunctionEnd

  ; A running program cannot be opened for writing: the shell is still open somewhere on
  ; this machine (any user's session). Ask to close it; a silent run stops, before anything
  ; is changed.
  Function ${UN}RefuseRunningCopy
    ${IfNot} ${FileExists} "$INSTDIR\${EXE}.exe"
      Return
    ${EndIf}
    retry:
    ClearErrors
    FileOpen $R0 "$INSTDIR\${EXE}.exe" a
    ${IfNot} ${Errors}
      FileClose $R0
      Return
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "${DESCRIPTION} läuft noch.$\r$\nBitte das Programm schließen (auch in anderen Benutzersitzungen) und dann „Wiederholen“ wählen." \
      /SD IDCANCEL IDRETRY retry
    Push "Abgebrochen: ${DESCRIPTION} läuft noch ($INSTDIR\${EXE}.exe). Es wurde nichts geändert."
    Call ${UN}Log
    SetErrorLevel 2
    Abort
  FunctionEnd

!macroend
!insertmacro SHARED_FUNCTIONS ""
!insertmacro SHARED_FUNCTIONS "un."

; $R0: a file -> $R1: its size in bytes (0 when it cannot be read).
Function FileSize
  StrCpy $R1 0
  ClearErrors
  FileOpen $R2 $R0 r
  ${IfNot} ${Errors}
    FileSeek $R2 0 END $R1
    FileClose $R2
  ${EndIf}
FunctionEnd

!macro LOG text
  Push "${text}"
  Call Log
!macroend
!macro UN_LOG text
  Push "${text}"
  Call un.Log
!macroend

; $R0: a shortcut just made -> it carries the shell's AppUserModelID (System.AppUserModel.ID,
; written through the shell link's property store, as Windows documents it), so that the
; taskbar groups the running shell with the shortcut and with a button pinned from it. A
; failure leaves an ordinary shortcut and a line in the log.
Function SetShortcutAppId
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  Push $R5
  Push $R6
  StrCpy $R2 0
  StrCpy $R3 0
  StrCpy $R4 -1
  !insertmacro ComHlpr_CreateInProcInstance ${CLSID_ShellLink} ${IID_IShellLink} R1 ""
  ${If} $R1 P<> 0
    ${IUnknown::QueryInterface} $R1 '("${IID_IPersistFile}",.R2)'
    ${IUnknown::QueryInterface} $R1 '("${IID_IPropertyStore}",.R3)'
  ${EndIf}
  ${If} $R2 P<> 0
  ${AndIf} $R3 P<> 0
    ${IPersistFile::Load} $R2 '("$R0",${STGM_READWRITE}).R4'
    ${If} $R4 = 0
      System::Call '*${SYSSTRUCT_PROPERTYKEY}(${PKEY_AppUserModel_ID})p.R5'
      System::Call '*(&i2 ${VT_LPWSTR}, &i2 0, &i2 0, &i2 0, w "${APP_ID}", p 0)p.R6'
      ${IPropertyStore::SetValue} $R3 '(R5,R6).R4'
      ${If} $R4 = 0
        ${IPropertyStore::Commit} $R3 '.R4'
      ${EndIf}
      ${If} $R4 = 0
        ${IPersistFile::Save} $R2 '("$R0",1).R4'
      ${EndIf}
      System::Free $R6
      System::Free $R5
    ${EndIf}
  ${EndIf}
  !insertmacro ComHlpr_SafeRelease $R3
  !insertmacro ComHlpr_SafeRelease $R2
  !insertmacro ComHlpr_SafeRelease $R1
  ${If} $R4 != 0
    IntFmt $R4 "0x%08X" $R4
    Push "Verknüpfung ohne AppUserModelID ${APP_ID}: $R0 ($R4)"
    Call Log
  ${EndIf}
  Pop $R6
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
FunctionEnd

; ------------------------------------------------------------------ finding the runtime
; The same search as the shell's loader (shell/host/webview2/loader.cpp): the Evergreen
; runtime recorded per machine (32-bit registry view) and then per user, under ClientState
; (EBWebView: the versioned folder) and Clients (location\pv), the oldest version taken or
; later, whose client library is present. The product code (RUNTIME_PRODUCT) and the oldest
; version (RUNTIME_OLDEST_1 to _4) come from the build, which gives the loader the same
; (cmake/webview2_runtime.cmake).

; $R0: a version text -> $R1: "new" (the oldest taken or later), "old", or "" when it is not
; four dot-separated numbers. Like the loader, a part stops being read at a million.
Function RuntimeVersionRank
  Push $R2
  Push $R3
  Push $R4
  Push $R5
  Push $R6
  Push $R7
  Push $R8
  Push $R9
  StrCpy $R2 0    ; position in the text
  StrCpy $R4 0    ; parts read
  StrCpy $R5 0    ; value of the part being read
  StrCpy $R6 0    ; its digits
  StrCpy $R8 ""   ; "new"/"old" once a part differs from the oldest version's
  next_char:
    StrCpy $R3 $R0 1 $R2
    StrCpy $R7 0
    find_digit:
      StrCpy $R9 "0123456789" 1 $R7
      StrCmp $R9 "" not_digit
      StrCmp $R3 $R9 digit
      IntOp $R7 $R7 + 1
      Goto find_digit
    digit:
      IntCmp $R5 1000000 no_version 0 no_version
      IntOp $R5 $R5 * 10
      IntOp $R5 $R5 + $R7
      IntOp $R6 $R6 + 1
      IntOp $R2 $R2 + 1
      Goto next_char
    not_digit:
      StrCmp $R6 0 no_version
      IntOp $R4 $R4 + 1
      ${Select} $R4
        ${Case} 1
          StrCpy $R9 ${RUNTIME_OLDEST_1}
        ${Case} 2
          StrCpy $R9 ${RUNTIME_OLDEST_2}
        ${Case} 3
          StrCpy $R9 ${RUNTIME_OLDEST_3}
        ${CaseElse}
          StrCpy $R9 ${RUNTIME_OLDEST_4}
      ${EndSelect}
      ${If} $R8 == ""
        ${If} $R5 > $R9
          StrCpy $R8 new
        ${ElseIf} $R5 < $R9
          StrCpy $R8 old
        ${EndIf}
      ${EndIf}
      ${If} $R4 == 4
        StrCmp $R3 "" 0 no_version
        StrCmp $R8 "" 0 +2
          StrCpy $R8 new
        StrCpy $R1 $R8
        Goto done
      ${EndIf}
      StrCmp $R3 "." 0 no_version
      StrCpy $R5 0
      StrCpy $R6 0
      IntOp $R2 $R2 + 1
      Goto next_char
  no_version:
    StrCpy $R1 ""
  done:
  Pop $R9
  Pop $R8
  Pop $R7
  Pop $R6
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
FunctionEnd

; $R0: a folder -> $R1: its last element (trailing separators ignored).
Function LastElement
  Push $R2
  Push $R3
  StrCpy $R1 $R0
  trim:
    StrCpy $R2 $R1 1 -1
    ${If} $R2 == "\"
    ${OrIf} $R2 == "/"
      StrCpy $R1 $R1 -1
      Goto trim
    ${EndIf}
  StrLen $R3 $R1
  back:
    IntOp $R3 $R3 - 1
    IntCmp $R3 0 0 finished
    StrCpy $R2 $R1 1 $R3
    ${If} $R2 == "\"
    ${OrIf} $R2 == "/"
      IntOp $R3 $R3 + 1
      StrCpy $R1 $R1 "" $R3
      Goto finished
    ${EndIf}
    Goto back
  finished:
  Pop $R3
  Pop $R2
FunctionEnd

; $R0: a runtime folder -> $R9 set to it when nothing was found yet and its library exists.
Function TryRuntimeFolder
  ${If} $R9 == ""
  ${AndIf} ${FileExists} "$R0\EBWebView\x64\EmbeddedBrowserWebView.dll"
    StrCpy $R9 $R0
  ${EndIf}
FunctionEnd

!macro RUNTIME_FOLDERS ROOT VIEW
  SetRegView ${VIEW}
  ClearErrors
  ReadRegStr $R0 ${ROOT} "SOFTWARE\Microsoft\EdgeUpdate\ClientState\${RUNTIME_PRODUCT}" "EBWebView"
  ${IfNot} ${Errors}
    Push $R0
    Call LastElement
    StrCpy $R0 $R1
    Call RuntimeVersionRank
    Pop $R0
    ; A folder named other than a version is taken as it is.
    ${If} $R1 != "old"
      Call TryRuntimeFolder
    ${EndIf}
  ${EndIf}
  ClearErrors
  ReadRegStr $R3 ${ROOT} "SOFTWARE\Microsoft\EdgeUpdate\Clients\${RUNTIME_PRODUCT}" "location"
  ReadRegStr $R0 ${ROOT} "SOFTWARE\Microsoft\EdgeUpdate\Clients\${RUNTIME_PRODUCT}" "pv"
  ${IfNot} ${Errors}
    Call RuntimeVersionRank
    ; 0.0.0.0 is what an uninstalled runtime leaves behind.
    ${If} $R1 == "new"
      StrCpy $R0 "$R3\$R0"
      Call TryRuntimeFolder
    ${EndIf}
  ${EndIf}
!macroend

; -> $R9: the runtime folder the shell will use, or "" when none is installed.
Function FindRuntime
  Push $R0
  Push $R1
  Push $R3
  StrCpy $R9 ""
  !insertmacro RUNTIME_FOLDERS HKLM 32
  !insertmacro RUNTIME_FOLDERS HKCU 64
  SetRegView 64
  Pop $R3
  Pop $R1
  Pop $R0
FunctionEnd

; $R0: a file, $R6: a handle open on it -> $R1: "ok" when Windows trusts its Authenticode
; signature, the chain ends in one of Microsoft's roots and the signer is Microsoft
; Corporation; otherwise why not. A certificate of any other root that merely calls itself
; Microsoft Corporation is refused.
Function CheckMicrosoftSignature
  Push $R2
  Push $R3
  Push $R4
  Push $R5
  Push $R7
  Push $R8
  ; WINTRUST_FILE_INFO (read through the handle), then WINTRUST_DATA (64-bit layout,
  ; padding spelled out): no UI, no revocation check (workstations may be offline), a file,
  ; keep the state to read the signer and the chain.
  System::Call '*(i 32, i 0, w R0, p R6, p 0) p .R2'
  System::Call '*(i 88, i 0, p 0, p 0, i 2, i 0, i 1, i 0, p R2, i 1, i 0, p 0, p 0, i 0, i 0, p 0) p .R3'
  System::Call 'wintrust::WinVerifyTrust(p -1, g "{00AAC56B-CD44-11d0-8CC2-00C04FC295EE}", p R3) i .R4'
  ${If} $R4 != 0
    IntFmt $R1 "0x%08X" $R4
    StrCpy $R1 "Signatur ungültig oder nicht vertrauenswürdig ($R1)"
  ${Else}
    StrCpy $R1 "kein Signaturgeber"
    StrCpy $R7 0
    System::Call '*$R3(i, i, p, p, i, i, i, i, p, i, i, p .R5)'
    System::Call 'wintrust::WTHelperProvDataFromStateData(p R5) p .R5'
    ${If} $R5 P<> 0
      System::Call 'wintrust::WTHelperGetProvSignerFromChain(p R5, i 0, i 0, i 0) p .R5'
    ${EndIf}
    ${If} $R5 P<> 0
      ; CRYPT_PROVIDER_SGNR: the chain Windows built for the signer.
      System::Call '*$R5(i, i, i, i, p, i, i, p, i, i, p, p .R7)'
      System::Call 'wintrust::WTHelperGetProvCertFromChain(p R5, i 0) p .R5'
    ${EndIf}
    ${If} $R5 P<> 0
    ${AndIf} $R7 P<> 0
      Call SignerRootCheck
      ${If} $R8 != "ok"
        StrCpy $R1 $R8
      ${Else}
        System::Call '*$R5(i, i, p .R5)'
        System::Call 'crypt32::CertGetNameStringW(p R5, i 4, i 0, p 0, w .R4, i ${NSIS_MAX_STRLEN}) i'
        ${If} $R4 S== "Microsoft Corporation"
          StrCpy $R1 "ok"
        ${Else}
          StrCpy $R1 "signiert von „$R4“, nicht von Microsoft"
        ${EndIf}
      ${EndIf}
    ${EndIf}
  ${EndIf}
  ; Release the state the check kept.
  System::Call '*$R3(i 88, i 0, p 0, p 0, i 2, i 0, i 1, i 0, p R2, i 2)'
  System::Call 'wintrust::WinVerifyTrust(p -1, g "{00AAC56B-CD44-11d0-8CC2-00C04FC295EE}", p R3) i'
  System::Free $R3
  System::Free $R2
  Pop $R8
  Pop $R7
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
FunctionEnd

; $R7: a certificate chain -> $R8: "ok" when it ends in one of Microsoft's own roots (the
; system's Microsoft root policy), otherwise why not.
Function SignerRootCheck
  Push $R2
  Push $R3
  Push $R4
  ; CERT_CHAIN_POLICY_PARA, CERT_CHAIN_POLICY_STATUS
  System::Call '*(i 16, i 0, p 0) p .R2'
  System::Call '*(i 24, i 0, i 0, i 0, p 0) p .R3'
  ; 7: CERT_CHAIN_POLICY_MICROSOFT_ROOT
  System::Call 'crypt32::CertVerifyCertificateChainPolicy(p 7, p R7, p R2, p R3) i .R4'
  ${If} $R4 == 0
    StrCpy $R8 "die Zertifikatskette konnte nicht geprüft werden"
  ${Else}
    System::Call '*$R3(i, i .R4)'
    ${If} $R4 == 0
      StrCpy $R8 "ok"
    ${Else}
      IntFmt $R4 "0x%08X" $R4
      StrCpy $R8 "Zertifikatskette endet nicht bei einer Microsoft-Stammzertifizierungsstelle ($R4)"
    ${EndIf}
  ${EndIf}
  System::Free $R3
  System::Free $R2
!ifdef TEST_RUNTIME_ROOT
  ; Test builds only (make-setup --test-runtime-root): one more root, named by the base64 of
  ; its SHA-1 thumbprint, counts as Microsoft's, so that the path that runs the installer
  ; can be tested with a certificate made for the test.
  ${If} $R8 != "ok"
    Call ChainRootThumbprint
    ${If} $R4 S== "${TEST_RUNTIME_ROOT}"
      StrCpy $R8 "ok"
    ${EndIf}
  ${EndIf}
!endif
  Pop $R4
  Pop $R3
  Pop $R2
FunctionEnd

!ifdef TEST_RUNTIME_ROOT
; $R7: a certificate chain -> $R4: the base64 SHA-1 thumbprint of its root, or "".
Function ChainRootThumbprint
  Push $R2
  Push $R3
  Push $R5
  StrCpy $R4 ""
  ; CERT_CHAIN_CONTEXT: rgpChain[0]; CERT_SIMPLE_CHAIN: the last of rgpElement;
  ; CERT_CHAIN_ELEMENT: pCertContext.
  System::Call '*$R7(i, i, i, i, p .R2)'
  System::Call '*$R2(p .R2)'
  System::Call '*$R2(i, i, i, i .R3, p .R2)'
  ${If} $R3 > 0
    IntOp $R3 $R3 - 1
    IntOp $R3 $R3 * 8
    IntPtrOp $R2 $R2 + $R3
    System::Call '*$R2(p .R2)'
    System::Call '*$R2(i, i, p .R2)'
    System::Alloc 20
    Pop $R3
    ; 3: CERT_SHA1_HASH_PROP_ID
    System::Call 'crypt32::CertGetCertificateContextProperty(p R2, i 3, p R3, *i 20) i .R5'
    ${If} $R5 != 0
      ; CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF
      System::Call 'crypt32::CryptBinaryToStringW(p R3, i 20, i 0x40000001, w .R4, *i ${NSIS_MAX_STRLEN}) i .R5'
      ${If} $R5 == 0
        StrCpy $R4 ""
      ${EndIf}
    ${EndIf}
    System::Free $R3
  ${EndIf}
  Pop $R5
  Pop $R3
  Pop $R2
FunctionEnd
!endif

; A runtime installer the deployer placed beside the setup is run silently, once Windows
; confirms that Microsoft signed it: the setup runs elevated, and the folder it was started
; from (Downloads, a share) may hold files that nobody meant to run.
Function RunRuntimeSetup
  ${If} ${FileExists} "$EXEDIR\${RUNTIME_SETUP_1}"
    StrCpy $R0 "$EXEDIR\${RUNTIME_SETUP_1}"
  ${ElseIf} ${FileExists} "$EXEDIR\${RUNTIME_SETUP_2}"
    StrCpy $R0 "$EXEDIR\${RUNTIME_SETUP_2}"
  ${Else}
    Return
  ${EndIf}
  ; What is checked is what runs: a private copy, out of reach of whoever can write beside
  ; the setup, held open without write or delete sharing from before the check until the
  ; installer has run, so that nobody can change or swap it in between.
  InitPluginsDir
  StrCpy $R2 "$PLUGINSDIR\WebView2RuntimeSetup.exe"
  ClearErrors
  CopyFiles /SILENT "$R0" $R2
  ${If} ${Errors}
    !insertmacro LOG "Nicht ausgeführt: $R0 (nicht lesbar)."
    Return
  ${EndIf}
  ; GENERIC_READ, FILE_SHARE_READ only, OPEN_EXISTING
  System::Call 'kernel32::CreateFileW(w R2, i 0x80000000, i 1, p 0, i 3, i 0, p 0) p .R6'
  ${If} $R6 P= -1
    Delete $R2
    !insertmacro LOG "Nicht ausgeführt: $R0 (nicht lesbar)."
    Return
  ${EndIf}
  Push $R0
  StrCpy $R0 $R2
  Call CheckMicrosoftSignature
  Pop $R0
  ${If} $R1 != "ok"
    System::Call 'kernel32::CloseHandle(p R6)'
    Delete $R2
    !insertmacro LOG "Nicht ausgeführt: $R0 ($R1)."
    Return
  ${EndIf}
  !insertmacro LOG "Die Microsoft Edge WebView2 Runtime wird installiert ($R0) …"
  ClearErrors
  ExecWait '"$R2" /silent /install' $R1
  System::Call 'kernel32::CloseHandle(p R6)'
  Delete $R2
  ${If} ${Errors}
    !insertmacro LOG "Die WebView2 Runtime konnte nicht gestartet werden: $R0"
  ${ElseIf} $R1 != 0
    !insertmacro LOG "Die Installation der WebView2 Runtime endete mit dem Code $R1."
  ${EndIf}
FunctionEnd

; ------------------------------------------------------------------ installing

Section "${DESCRIPTION}" SecProgram
  SectionIn RO
  Call RefuseRunningCopy
  ${IfNot} ${FileExists} "$INSTDIR\*.*"
    StrCpy $0 "new"   ; the folder is ours to remove again should this run fail
  ${EndIf}
  SetOutPath "$INSTDIR"
  ; The new program is written beside the old one and then takes its place in one step, so
  ; the folder always holds a whole program, the old or the new.
!ifdef LOADER_SOURCE
  ; Microsoft's loader, which the shell loads first from its own folder (any version works
  ; with any shell, so it goes first).
  File "/oname=WebView2Loader.dll.new" "${LOADER_SOURCE}"
!endif
  File "/oname=${EXE}.exe.new" "${EXE_SOURCE}"
!ifdef LOADER_SOURCE
  System::Call 'kernel32::MoveFileExW(w "$INSTDIR\WebView2Loader.dll.new", w "$INSTDIR\WebView2Loader.dll", i 1) i .R0'
  ${If} $R0 == 0
    Delete "$INSTDIR\WebView2Loader.dll.new"
    Delete "$INSTDIR\${EXE}.exe.new"
    !insertmacro LOG "Abgebrochen: $INSTDIR\WebView2Loader.dll konnte nicht ersetzt werden (läuft das Programm noch?)."
    SetErrorLevel 2
    Abort
  ${EndIf}
!endif
  System::Call 'kernel32::MoveFileExW(w "$INSTDIR\${EXE}.exe.new", w "$INSTDIR\${EXE}.exe", i 1) i .R0'
  ${If} $R0 == 0
    Delete "$INSTDIR\${EXE}.exe.new"
    !insertmacro LOG "Abgebrochen: $INSTDIR\${EXE}.exe konnte nicht ersetzt werden (läuft das Programm noch?)."
    SetErrorLevel 2
    Abort
  ${EndIf}
  SetRegView 64
!ifndef LOADER_SOURCE
  ; A loader that an earlier setup installed goes with it; one the deployer put there stays.
  ClearErrors
  ReadRegDWORD $R1 HKLM "${UNINSTALL_KEY}" "WebView2Loader"
  ${IfNot} ${Errors}
  ${AndIf} $R1 == 1
    Delete "$INSTDIR\WebView2Loader.dll"
  ${EndIf}
!endif
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  StrCpy $R0 "$INSTDIR\${EXE}.exe"
  Call FileSize
  StrCpy $R3 $R1
  StrCpy $R0 "$INSTDIR\Uninstall.exe"
  Call FileSize
  IntOp $R3 $R3 + $R1
!ifdef LOADER_SOURCE
  StrCpy $R0 "$INSTDIR\WebView2Loader.dll"
  Call FileSize
  IntOp $R3 $R3 + $R1
!endif
  IntOp $R3 $R3 + 1023
  IntOp $R3 $R3 / 1024

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${DESCRIPTION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Vellamoria"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${EXE}.exe",0'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $R3
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
!ifdef LOADER_SOURCE
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "WebView2Loader" 1
!else
  DeleteRegValue HKLM "${UNINSTALL_KEY}" "WebView2Loader"
!endif

  ; Every user of the workstation gets the shortcut.
  SetShellVarContext all
  CreateShortcut "$SMPROGRAMS\${DESCRIPTION}.lnk" "$INSTDIR\${EXE}.exe" "" "$INSTDIR\${EXE}.exe" 0 \
    SW_SHOWNORMAL "" "${DESCRIPTION}"
  StrCpy $R0 "$SMPROGRAMS\${DESCRIPTION}.lnk"
  Call SetShortcutAppId
  !insertmacro LOG "${DESCRIPTION} ${VERSION} installiert in $INSTDIR."
SectionEnd

;   The workstation check beside the program, with a Start-menu entry whose console stays
;   open once the check has ended, so its report can be read (and its path copied).
!ifdef CHECK_SOURCE
!define CHECK_LINK "$SMPROGRAMS\${DESCRIPTION} – Verbindung prüfen.lnk"
Section "-Verbindungsprüfung"
  SetOutPath "$INSTDIR"
  File "/oname=${EXE}-Check.exe" "${CHECK_SOURCE}"
  SetShellVarContext all
  CreateShortcut "${CHECK_LINK}" "$SYSDIR\cmd.exe" '/k ""$INSTDIR\${EXE}-Check.exe""' \
    "$INSTDIR\${EXE}.exe" 0 SW_SHOWNORMAL "" "${DESCRIPTION} – Verbindung prüfen"
SectionEnd
!endif

Section "Verknüpfung auf dem Desktop" SecDesktop
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  CreateShortcut "$DESKTOP\${DESCRIPTION}.lnk" "$INSTDIR\${EXE}.exe" "" "$INSTDIR\${EXE}.exe" 0 \
    SW_SHOWNORMAL "" "${DESCRIPTION}"
  StrCpy $R0 "$DESKTOP\${DESCRIPTION}.lnk"
  Call SetShortcutAppId
SectionEnd

Section "-Runtime"
  ; An upgrade without the desktop shortcut takes away the one an earlier install made.
  ${IfNot} ${SectionIsSelected} ${SecDesktop}
    SetShellVarContext all
    Delete "$DESKTOP\${DESCRIPTION}.lnk"
  ${EndIf}

  Call FindRuntime
  ${If} $R9 == ""
    Call RunRuntimeSetup
    Call FindRuntime
  ${EndIf}
  ${If} $R9 == ""
    !insertmacro LOG "Die Microsoft Edge WebView2 Runtime wurde auf diesem Rechner nicht gefunden. ${DESCRIPTION} startet erst, wenn sie installiert ist. Download: ${RUNTIME_DOWNLOAD}"
    ; A deployment script cannot read the notice: with /REQUIRERUNTIME it sees a status of
    ; its own (the program stays installed; the runtime can follow).
    ${If} $RequireRuntime == "yes"
      !insertmacro LOG "Exit-Status 3: installiert, aber keine WebView2 Runtime (/REQUIRERUNTIME)."
      SetErrorLevel 3
    ${EndIf}
    MessageBox MB_OK|MB_ICONINFORMATION \
      "Die Microsoft Edge WebView2 Runtime wurde auf diesem Rechner nicht gefunden.$\r$\n${DESCRIPTION} wurde installiert, startet aber erst, wenn die Runtime installiert ist.$\r$\n$\r$\nDownload: ${RUNTIME_DOWNLOAD}" \
      /SD IDOK
  ${Else}
    !insertmacro LOG "Microsoft Edge WebView2 Runtime gefunden: $R9"
  ${EndIf}
SectionEnd

Function .onInit
  SetRegView 64
  Call OpenLog
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/NODESKTOP" $R1
  ${IfNot} ${Errors}
    !insertmacro UnselectSection ${SecDesktop}
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/REQUIRERUNTIME" $R1
  ${IfNot} ${Errors}
    StrCpy $RequireRuntime "yes"
  ${EndIf}
  ; An upgrade goes where the installed copy is, unless /D= names another folder.
  ${If} $INSTDIR == "$PROGRAMFILES64\Vellamoria\${FOLDER}"
    ReadRegStr $R1 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $R1 != ""
      StrCpy $INSTDIR $R1
    ${EndIf}
  ${EndIf}
FunctionEnd

; A failed run takes back what it wrote into a folder it made; an existing install keeps
; its files (the program was only replaced once the new one was whole).
Function .onInstFailed
  Delete "$INSTDIR\${EXE}.exe.new"
  Delete "$INSTDIR\WebView2Loader.dll.new"
  ${If} $0 == "new"
    Delete "$INSTDIR\${EXE}.exe"
!ifdef LOADER_SOURCE
    Delete "$INSTDIR\WebView2Loader.dll"
!endif
    Delete "$INSTDIR\Uninstall.exe"
    SetOutPath "$TEMP"
    RMDir "$INSTDIR"
  ${EndIf}
FunctionEnd

; ------------------------------------------------------------------ uninstalling

; Before the program's own section, which removes the folder only when it is empty.
!ifdef CHECK_SOURCE
Section "-un.Verbindungsprüfung"
  Delete "$INSTDIR\${EXE}-Check.exe"
  SetShellVarContext all
  Delete "${CHECK_LINK}"
SectionEnd
!endif

Section "un.${DESCRIPTION}" UnSecProgram
  SectionIn RO
  Call un.RefuseRunningCopy
  ClearErrors
  Delete "$INSTDIR\${EXE}.exe"
  ${If} ${Errors}
    !insertmacro UN_LOG "Abgebrochen: $INSTDIR\${EXE}.exe konnte nicht entfernt werden."
    SetErrorLevel 2
    Abort
  ${EndIf}
!ifdef LOADER_SOURCE
  Delete "$INSTDIR\WebView2Loader.dll"
!endif
  SetShellVarContext all
  Delete "$SMPROGRAMS\${DESCRIPTION}.lnk"
  Delete "$DESKTOP\${DESCRIPTION}.lnk"
  SetRegView 64
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  Delete "$INSTDIR\Uninstall.exe"
  ; A process's current folder cannot be removed, and this one's may be the install folder.
  SetOutPath "$TEMP"
  ; Only what the setup put there: a folder chosen with /D= may hold other files.
  RMDir "$INSTDIR"
  RMDir "$PROGRAMFILES64\Vellamoria"
  !insertmacro UN_LOG "${DESCRIPTION} wurde entfernt."
SectionEnd

; The device identity and the browser data of the user who runs the uninstall.
Section /o "un.Benutzerdaten und Browserdaten entfernen" UnSecData
  SetShellVarContext current
  RMDir /r "$APPDATA\Vellamoria\${FOLDER}"
  RMDir "$APPDATA\Vellamoria"
  RMDir /r "$LOCALAPPDATA\Vellamoria\${FOLDER}"
  RMDir "$LOCALAPPDATA\Vellamoria"
  !insertmacro UN_LOG "Benutzerdaten entfernt: $APPDATA\Vellamoria\${FOLDER}, $LOCALAPPDATA\Vellamoria\${FOLDER}"
SectionEnd

Section "-un.Ende"
  !insertmacro UN_LOG "Deinstallation beendet."
SectionEnd

Function un.onInit
  SetRegView 64
  Call un.OpenLog
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/REMOVEDATA" $R1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${UnSecData}
  ${EndIf}
FunctionEnd

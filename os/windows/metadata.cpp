// What a replacement keeps of the file it replaces on Windows: its owner
// and access list (DACL), its alternate data streams, then its attributes,
// as an in-place rewrite would. What cannot be kept is told, as on POSIX.
// The old file is read as found through its held directory; the
// temporary, this run's own, is set by the name it was created under.
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>
#include <winternl.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "os/windows/windows_os.h"

namespace tolvek {
namespace {

using windows::kShareAll;

// The attributes a replacement takes over from the file it replaces.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
constexpr DWORD kStreamBlock = 64 * 1024;

// What a file system without the feature (FAT) answers.
bool Unsupported(DWORD code) {
  return code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED ||
         code == ERROR_INVALID_PARAMETER || code == ERROR_CALL_NOT_IMPLEMENTED;
}

struct LocalMemory {
  void operator()(void* p) const { ::LocalFree(p); }
};
using SecurityDescriptor = std::unique_ptr<void, LocalMemory>;

// Wine makes an access list from a file's Unix mode and a mode from an
// access list, and the two are not each other's inverse (a DACL read from
// mode 0600 and set again gives 0775): there the mode is Wine's to keep.
bool UnderWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool HasInherited(PACL dacl) {
  if (dacl == nullptr) return false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (::GetAce(dacl, i, &ace) &&
        (static_cast<const ACE_HEADER*>(ace)->AceFlags & INHERITED_ACE) != 0) {
      return true;
    }
  }
  return false;
}

// The owner and DACL of the file open as `from` (for READ_CONTROL) onto
// `to`: the DACL as it stands, inherited entries following the directory
// as they did; the owner where the caller may give it.
void CopySecurity(HANDLE from, const std::wstring& to, AttributesLost* lost) {
  if (UnderWine()) return;
  PSECURITY_DESCRIPTOR raw = nullptr;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  DWORD code = ::GetSecurityInfo(from, SE_FILE_OBJECT,
                                 OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                 nullptr, &dacl, nullptr, &raw);
  SecurityDescriptor old(raw);
  if (code != ERROR_SUCCESS) {
    if (!Unsupported(code)) lost->aclError = static_cast<int>(code);
    return;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  // Unprotected, the directory's inheritable entries are added again; a
  // list with none inherited has nothing to add, and must not gain any.
  const bool isProtected = (::GetSecurityDescriptorControl(old.get(), &control, &revision) &&
                            (control & SE_DACL_PROTECTED) != 0) ||
                           !HasInherited(dacl);
  const SECURITY_INFORMATION which =
      DACL_SECURITY_INFORMATION |
      (isProtected ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
  PSID currentOwner = nullptr;
  PACL currentDacl = nullptr;
  raw = nullptr;
  code = ::GetNamedSecurityInfoW(to.c_str(), SE_FILE_OBJECT,
                                 OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                 &currentOwner, nullptr, &currentDacl, nullptr, &raw);
  SecurityDescriptor now(raw);
  if (code != ERROR_SUCCESS) currentOwner = nullptr, currentDacl = nullptr;
  // Set only where it differs: the temporary beside the file mostly has it
  // already, inherited from the same directory.
  std::wstring target = to;  // the calls take a writable name
  const bool sameDacl = dacl != nullptr && currentDacl != nullptr &&
                        dacl->AclSize == currentDacl->AclSize &&
                        std::memcmp(dacl, currentDacl, dacl->AclSize) == 0;
  if (!sameDacl) {
    code = ::SetNamedSecurityInfoW(target.data(), SE_FILE_OBJECT, which, nullptr, nullptr, dacl,
                                   nullptr);
    if (code != ERROR_SUCCESS && !Unsupported(code)) lost->aclError = static_cast<int>(code);
  }
  if (owner == nullptr || currentOwner == nullptr || ::EqualSid(owner, currentOwner)) return;
  code = ::SetNamedSecurityInfoW(target.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner,
                                 nullptr, nullptr, nullptr);
  if (code != ERROR_SUCCESS && !Unsupported(code)) {
    lost->ownerLost = true;
    lost->ownershipError = static_cast<int>(code);
  }
}

// Copies the stream `from` to `to`: 0, or the error.
DWORD CopyStream(Os& os, const std::wstring& from, const std::wstring& to) {
  OwnedHandle in(&os, FromHandle(::CreateFileW(from.c_str(), GENERIC_READ, kShareAll, nullptr,
                                               OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr)));
  if (!in.valid()) return ::GetLastError();
  OwnedHandle out(&os, FromHandle(::CreateFileW(to.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                                CREATE_ALWAYS, 0, nullptr)));
  if (!out.valid()) return ::GetLastError();
  std::vector<char> block(kStreamBlock);
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(ToHandle(in.get()), block.data(), kStreamBlock, &got, nullptr)) {
      return ::GetLastError();
    }
    if (got == 0) break;
    DWORD written = 0;
    if (!::WriteFile(ToHandle(out.get()), block.data(), got, &written, nullptr)) {
      return ::GetLastError();
    }
    if (written != got) return ERROR_DISK_FULL;
  }
  int error = 0;
  return out.Close(&error) ? 0 : static_cast<DWORD>(error);
}

// The alternate data streams of `from` onto `to`.
void CopyStreams(Os& os, const std::wstring& from, const std::wstring& to, AttributesLost* lost) {
  WIN32_FIND_STREAM_DATA stream;
  HANDLE search = ::FindFirstStreamW(from.c_str(), FindStreamInfoStandard, &stream, 0);
  if (search == INVALID_HANDLE_VALUE) {
    // None, or a file system without them.
    const DWORD code = ::GetLastError();
    if (code != ERROR_HANDLE_EOF && !Unsupported(code)) lost->listError = static_cast<int>(code);
    return;
  }
  do {
    const std::wstring name = stream.cStreamName;  // ":name:$DATA"; "::$DATA" is the file's own
    if (name == L"::$DATA") continue;
    if (const DWORD code = CopyStream(os, from + name, to + name); code != 0) {
      if (lost->attributes.empty()) lost->attributeError = static_cast<int>(code);
      lost->attributes.push_back(Narrow(name));
    }
  } while (::FindNextStreamW(search, &stream));
  ::FindClose(search);
}

}  // namespace

bool NativeOs::CopyMetadata(NativeHandle handle, const Directory& directory,
                            const std::string& base, const FileInfo& like, AttributesLost* lost,
                            MetadataStep* failed, int* error) {
  *lost = AttributesLost();
  lost->attributesAre = AttributesLost::Attributes::kAlternateStreams;
  // Only the look at the temporary's own name fails.
  *failed = MetadataStep::kRead;
  // A new file has what its directory gives it.
  if (like.kind != FileInfo::kRegular) return true;
  const std::wstring to = FinalName(ToHandle(handle));
  if (to.empty()) {
    *error = static_cast<int>(::GetLastError());
    return false;
  }
  // The old file as the held directory has it, whatever the names on the
  // way to it stand for now; its streams by the name it has there.
  OwnedHandle old(this, FromHandle(OpenIn(directory, base, READ_CONTROL, kShareAll, FILE_OPEN,
                                          FILE_NON_DIRECTORY_FILE)));
  const std::wstring from = old.valid() ? FinalName(ToHandle(old.get())) : L"";
  if (from.empty()) {
    if (const DWORD code = ::GetLastError(); !Unsupported(code)) {
      lost->aclError = lost->listError = static_cast<int>(code);
    }
  } else {
    CopySecurity(ToHandle(old.get()), to, lost);
    CopyStreams(*this, from, to, lost);
  }
  if (DWORD attributes = like.windows.attributes & kKeptAttributes; attributes != 0) {
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = attributes;
    // Best effort: not every file system keeps them all.
    (void)::SetFileInformationByHandle(ToHandle(handle), FileBasicInfo, &basic, sizeof basic);
  }
  return true;
}

}  // namespace tolvek

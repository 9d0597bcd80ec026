/*
 * Shows one system file dialog and turns its outcome into a UTF-8 path, an empty string or an
 * error that names the failed step. showDialog first looks for prepared answers; without them it
 * starts a thread, enters a COM apartment there, calls runDialog and joins. The caller is blocked
 * all that time, which is why the thread can use the caller's options and result by reference
 * without a lock. COM pointers are held in small owners that are released when runDialog returns,
 * before the apartment is left.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>

#include <thread>

#include "platform/win32.h"
#include "shell/dialog_answers.h"
#include "shell/windows/dialogs_windows.h"

namespace velkor::desktop::windows {

namespace {

using platform::win32::narrow;
using platform::win32::widen;
using platform::win32::windowsError;

// Owns one COM reference and releases it at the end of the scope. p is open so that &x.p can
// receive a new pointer; pass it only while p is null, or the earlier reference is lost. Copies
// are deleted because each would release the same reference.
template <class T>
struct Com {
  T* p = nullptr;
  ~Com() {
    if (p != nullptr) p->Release();
  }
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  T* operator->() const { return p; }
};

Error dialogError(std::string_view step, HRESULT hr) {
  return windowsError(std::string(step), static_cast<unsigned long>(hr));
}

// An invisible top-most window as the dialog's owner: the page's window is
// another program's, and a dialog without an owner may open behind it.
class OwnerWindow {
 public:
  OwnerWindow() {
    hwnd_ = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, L"STATIC", L"Velkor", WS_POPUP, 0, 0, 0, 0,
                            nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  }
  ~OwnerWindow() {
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  }
  OwnerWindow(const OwnerWindow&) = delete;
  OwnerWindow& operator=(const OwnerWindow&) = delete;
  HWND get() const { return hwnd_; }

 private:
  HWND hwnd_ = nullptr;
};

// The calling thread must already be in a COM apartment.
Result<std::string> runDialog(DialogKind kind, const DialogOptions& options) {
  const bool save = kind == DialogKind::SaveFile;
  Com<IFileDialog> dialog;
  // The class and the interface ID are chosen by the same flag and must stay paired. Both
  // interfaces derive from IFileDialog, so either pointer may be stored in dialog.p.
  HRESULT hr =
      CoCreateInstance(save ? CLSID_FileSaveDialog : CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                       save ? IID_IFileSaveDialog : IID_IFileOpenDialog, reinterpret_cast<void**>(&dialog.p));
  if (FAILED(hr)) return fail(dialogError("failed to create the dialog", hr));

  FILEOPENDIALOGOPTIONS flags = 0;
  dialog->GetOptions(&flags);
  // Added to the dialog's own defaults, which GetOptions has just read. FOS_FORCEFILESYSTEM limits
  // the choice to items with a file-system path, which SIGDN_FILESYSPATH needs below;
  // FOS_NOCHANGEDIR keeps the process's working directory as it was.
  flags |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR;
  if (kind == DialogKind::Folder) flags |= FOS_PICKFOLDERS;
  if (kind == DialogKind::OpenFile) flags |= FOS_FILEMUSTEXIST;
  if (save) flags |= FOS_OVERWRITEPROMPT;
  dialog->SetOptions(flags);

  if (!options.title.empty()) dialog->SetTitle(widen(options.title).c_str());
  if (!options.defaultFilename.empty()) dialog->SetFileName(widen(options.defaultFilename).c_str());
  if (!options.defaultDirectory.empty()) {
    Com<IShellItem> folder;
    // A folder that cannot be resolved is no error: the dialog then picks its starting place
    // itself.
    if (SUCCEEDED(SHCreateItemFromParsingName(widen(options.defaultDirectory).c_str(), nullptr,
                                              IID_IShellItem, reinterpret_cast<void**>(&folder.p)))) {
      dialog->SetFolder(folder.p);
    }
  }
  // The specs point into `specs`, which lives until the dialog is done.
  const std::vector<FilterSpec> specs = filterSpecs(options.filters);
  if (kind != DialogKind::Folder && !specs.empty()) {
    std::vector<COMDLG_FILTERSPEC> list;
    for (const auto& s : specs) list.push_back({s.name.c_str(), s.patterns.c_str()});
    dialog->SetFileTypes(static_cast<UINT>(list.size()), list.data());
    // A name typed without an extension gets the first filter's ("*.json" -> "json").
    const std::wstring& first = specs.front().patterns;
    // For "*.tar.gz;*.tgz" the dot is at 1 and the semicolon at 8, so 6 characters from position 2
    // give "tar.gz". Without a semicolon the length is huge and substr stops at the end of the
    // text.
    const size_t dot = first.find(L'.');
    const std::wstring ext =
        dot == std::wstring::npos ? L"" : first.substr(dot + 1, first.find(L';') - dot - 1);
    // "*.*" gives "*", which is no extension, and a pattern without a dot gives an empty text;
    // neither sets a default.
    if (!ext.empty() && ext.find_first_of(L"*?") == std::wstring::npos)
      dialog->SetDefaultExtension(ext.c_str());
  }

  OwnerWindow owner;
  hr = dialog->Show(owner.get());
  // Cancelling arrives as a failure code, so it must be tested before FAILED.
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::string();
  if (FAILED(hr)) return fail(dialogError("failed to show the dialog", hr));
  Com<IShellItem> item;
  hr = dialog->GetResult(&item.p);
  if (FAILED(hr)) return fail(dialogError("failed to read the chosen path", hr));
  wchar_t* path = nullptr;
  hr = item->GetDisplayName(SIGDN_FILESYSPATH, &path);
  if (FAILED(hr)) return fail(dialogError("failed to read the chosen path", hr));
  std::string out = narrow(path);
  // The shell allocated this text for the caller; it is freed once narrow has made the UTF-8 text.
  CoTaskMemFree(path);
  return out;
}

}  // namespace

// Empty patterns are skipped, and a filter with none left is dropped. A filter without a name is
// shown by its first pattern: "" with "*.png" and "*.jpg" becomes the name "*.png" and the
// patterns "*.png;*.jpg". front() is reached only when at least one pattern exists.
std::vector<FilterSpec> filterSpecs(const std::vector<FileFilter>& filters) {
  std::vector<FilterSpec> out;
  for (const FileFilter& f : filters) {
    std::wstring patterns;
    for (const std::string& p : f.patterns) {
      if (p.empty()) continue;
      if (!patterns.empty()) patterns += L';';
      patterns += widen(p);
    }
    if (patterns.empty()) continue;
    out.push_back({widen(f.name.empty() ? f.patterns.front() : f.name), patterns});
  }
  return out;
}

Result<std::string> showDialog(DialogKind kind, const DialogOptions& options) {
  if (dialogAnswersConfigured()) return nextDialogAnswer();
  // The dialogs need a single-threaded apartment, which the caller's thread
  // (a worker of the server) may not have or may not be allowed to enter.
  Result<std::string> result = fail("the dialog did not run");
  std::thread t([&] {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // A failed CoInitializeEx must not be paired with CoUninitialize, hence the early return.
    if (FAILED(hr)) {
      result = fail(dialogError("failed to prepare the dialog", hr));
      return;
    }
    result = runDialog(kind, options);
    CoUninitialize();
  });
  t.join();
  return result;
}

}  // namespace velkor::desktop::windows

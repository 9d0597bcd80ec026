// Windows: the installer is downloaded into the temporary folder, verified and
// started silently; it replaces the program and starts it again ("/RUN").
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "logger/logger.h"
#include "updater/apply.h"
#include "updater/internal.h"

namespace velkor::updater {

namespace {

namespace stdfs = std::filesystem;

Error lastError(std::string_view what) {
  return systemError(what, std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
}

// Runs `cmd.exe /c start "" "<installer>" /S /RUN` without a console window:
// the interpreter starts the installer detached. The interpreter is taken from
// the system folder, never looked up through the current folder or PATH. The
// switches are those of VelkorSetup.exe (packaging/windows/velkor.nsi): /S
// installs silently (closing this program's window first, should it still be
// there) and /RUN starts the installed velkor.exe when the install has
// finished.
Result<void> startInstaller(const stdfs::path& installer, const std::vector<std::string>&) {
  wchar_t system[MAX_PATH];
  UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return fail(lastError("GetSystemDirectory"));
  std::wstring cmdExe = std::wstring(system, n) + L"\\cmd.exe";
  std::wstring line = L"\"" + cmdExe + L"\" /c start \"\" \"" + installer.wstring() + L"\" /S /RUN";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(cmdExe.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &si, &pi)) {
    return fail(lastError("CreateProcess"));
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return {};
}

Result<void> writeInstaller(const stdfs::path& target, std::string_view data) {
  std::FILE* f = ::_wfopen(target.c_str(), L"wb");
  if (f == nullptr) {
    return failWrap("failed to create temp file: ",
                    systemError("open " + target.string(), std::error_code(errno, std::generic_category())),
                    ErrorKind::Io);
  }
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) return failWrap("failed to write update: ", Error("write " + target.string(), ErrorKind::Io), ErrorKind::Io);
  return {};
}

}  // namespace

// The installer replaces the program wherever it is installed.
std::optional<ManualUpdate> ManualUpdateFor(const UpdateInfo&, const Settings&, const std::filesystem::path&) {
  return std::nullopt;
}

Result<void> ApplyAppUpdate(const UpdateInfo& info, const ApplyOptions& o) {
  const Settings& s = o.settings;
  auto build = detail::platformBuild(info, PlatformKey);
  if (!build) return std::unexpected(std::move(build.error()));
  if (build->Checksum.empty()) return fail(detail::noChecksumError());

  std::error_code ec;
  stdfs::path target = stdfs::temp_directory_path(ec) / "VelkorSetup.exe";
  if (ec) return failWrap("failed to create temp file: ", systemError("temporary folder", ec), ErrorKind::Io);

  if (o.progress) o.progress("Downloading update...");
  auto body = detail::downloadBuild(info, *build, s, o.ctx);
  if (!body) return std::unexpected(std::move(body.error()));
  if (auto r = writeInstaller(target, *body); !r) {
    stdfs::remove(target, ec);
    return r;
  }
  if (auto e = detail::checkDigest(build->Checksum, detail::digestHex(*body))) {
    stdfs::remove(target, ec);  // never leave a bad installer where it could be started
    return fail(std::move(*e));
  }

  if (o.progress) o.progress("Installing update silently... Velkor will restart automatically.");
  auto launch = o.launch ? o.launch : LaunchFunc(startInstaller);
  if (auto r = launch(target, {}); !r) return failWrap("failed to start installer: ", std::move(r.error()));
  logger::Infof("Started the installer of version {}", info.Version);
  if (o.exit) {
    o.exit();
    return {};
  }
  std::_Exit(0);
}

}  // namespace velkor::updater

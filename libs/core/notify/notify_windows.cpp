// Windows toasts through the Windows Runtime, called through its plain COM
// interfaces. The functions of the runtime are looked up in combase.dll at
// run time, so the program still starts where the runtime is missing; Send
// then reports an error.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <inspectable.h>
#include <roapi.h>
#include <winstring.h>

#include <string>

#include "notify/notify.h"
#include "platform/win32.h"

namespace velkor::notify {

namespace {

using platform::win32::widen;

// The interfaces used, as the Windows SDK declares them (only the methods
// up to the last one called; the order of a COM vtable is fixed).
enum ToastTemplateType : int {};

struct IXmlDocument : IInspectable {};

struct IXmlDocumentIO : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) = 0;
};

struct IToastNotification : IInspectable {};

struct IToastNotifier : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Show(IToastNotification* notification) = 0;
};

struct IToastNotificationFactory : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(IXmlDocument* content, IToastNotification** value) = 0;
};

struct IToastNotificationManagerStatics : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifier** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING applicationId, IToastNotifier** result) = 0;
};

constexpr IID kIXmlDocument = {0xf7f3a506, 0x1e87, 0x42d6, {0xbc, 0xfb, 0xb8, 0xc8, 0x09, 0xfa, 0x54, 0x94}};
constexpr IID kIXmlDocumentIO = {0x6cd0e74e, 0xee65, 0x4489, {0x9e, 0xbf, 0xca, 0x43, 0xe8, 0x7b, 0xa6, 0x37}};
constexpr IID kIToastNotificationFactory = {
    0x04124b20, 0x82c6, 0x4229, {0xb1, 0x09, 0xfd, 0x9e, 0xd4, 0x66, 0x2b, 0x53}};
constexpr IID kIToastNotificationManagerStatics = {
    0x50ac103f, 0xd235, 0x4598, {0xbb, 0xef, 0x98, 0xfe, 0x4d, 0x1a, 0x3a, 0xd4}};

// The runtime's entry points in combase.dll.
struct Runtime {
  decltype(&RoInitialize) roInitialize = nullptr;
  decltype(&RoUninitialize) roUninitialize = nullptr;
  decltype(&RoGetActivationFactory) getFactory = nullptr;
  decltype(&RoActivateInstance) activate = nullptr;
  decltype(&WindowsCreateString) createString = nullptr;
  decltype(&WindowsDeleteString) deleteString = nullptr;
  bool ok() const { return roInitialize && roUninitialize && getFactory && activate && createString && deleteString; }
};

template <class F>
void lookup(HMODULE lib, const char* name, F& out) {
  out = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(lib, name)));
}

const Runtime& runtime() {
  static const Runtime rt = [] {
    Runtime r;
    HMODULE lib = LoadLibraryExW(L"combase.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (lib == nullptr) return r;
    lookup(lib, "RoInitialize", r.roInitialize);
    lookup(lib, "RoUninitialize", r.roUninitialize);
    lookup(lib, "RoGetActivationFactory", r.getFactory);
    lookup(lib, "RoActivateInstance", r.activate);
    lookup(lib, "WindowsCreateString", r.createString);
    lookup(lib, "WindowsDeleteString", r.deleteString);
    return r;  // the library stays loaded for the life of the process
  }();
  return rt;
}

// Owners that release on every way out.
template <class T>
struct Com {
  T* p = nullptr;
  ~Com() {
    if (p != nullptr) p->Release();
  }
  T** out() { return &p; }
  void** outVoid() { return reinterpret_cast<void**>(&p); }
};

struct HString {
  const Runtime& rt;
  HSTRING h = nullptr;
  HRESULT hr;
  HString(const Runtime& r, const std::wstring& s)
      : rt(r), hr(r.createString(s.c_str(), static_cast<UINT32>(s.size()), &h)) {}
  ~HString() {
    if (h != nullptr) rt.deleteString(h);
  }
};

Error hresultError(std::string_view step, HRESULT hr) {
  return platform::win32::windowsError("could not show notification: " + std::string(step),
                                       static_cast<unsigned long>(hr));
}

// Text for an XML element: markup characters escaped, characters that XML
// cannot carry (most control characters) left out.
std::wstring xmlText(std::string_view utf8) {
  std::wstring out;
  for (wchar_t c : widen(utf8)) {
    switch (c) {
      case L'&': out += L"&amp;"; break;
      case L'<': out += L"&lt;"; break;
      case L'>': out += L"&gt;"; break;
      case L'"': out += L"&quot;"; break;
      case L'\'': out += L"&apos;"; break;
      default:
        if (c < 0x20 && c != L'\t' && c != L'\n' && c != L'\r') break;
        if (c == 0xFFFE || c == 0xFFFF) break;
        out += c;
    }
  }
  return out;
}

// An unpackaged program may show toasts once its application id is known to
// the shell: a per-user registration with the name shown above the toast.
void registerAppId() {
  const std::wstring key = L"Software\\Classes\\AppUserModelId\\" + widen(AppID);
  HKEY h = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_QUERY_VALUE | KEY_SET_VALUE,
                      nullptr, &h, nullptr) != ERROR_SUCCESS) {
    return;  // the toast may still show; Windows decides
  }
  if (RegQueryValueExW(h, L"DisplayName", nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
    const std::wstring name = widen(AppID);
    RegSetValueExW(h, L"DisplayName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                   static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t)));
  }
  RegCloseKey(h);
}

Result<void> show(const Runtime& rt, std::string_view title, std::string_view body) {
  HString managerClass(rt, L"Windows.UI.Notifications.ToastNotificationManager");
  HString toastClass(rt, L"Windows.UI.Notifications.ToastNotification");
  HString xmlClass(rt, L"Windows.Data.Xml.Dom.XmlDocument");
  HString appId(rt, widen(AppID));
  for (HRESULT hr : {managerClass.hr, toastClass.hr, xmlClass.hr, appId.hr}) {
    if (FAILED(hr)) return fail(hresultError("text", hr));
  }

  Com<IInspectable> doc;
  HRESULT hr = rt.activate(xmlClass.h, doc.out());
  if (FAILED(hr)) return fail(hresultError("XML document", hr));
  Com<IXmlDocumentIO> io;
  hr = doc.p->QueryInterface(kIXmlDocumentIO, io.outVoid());
  if (FAILED(hr)) return fail(hresultError("XML document", hr));
  const std::wstring xml = L"<toast><visual><binding template=\"ToastGeneric\"><text>" + xmlText(title) +
                           L"</text><text>" + xmlText(body) + L"</text></binding></visual></toast>";
  HString xmlString(rt, xml);
  if (FAILED(xmlString.hr)) return fail(hresultError("text", xmlString.hr));
  hr = io.p->LoadXml(xmlString.h);
  if (FAILED(hr)) return fail(hresultError("toast content", hr));
  Com<IXmlDocument> content;
  hr = doc.p->QueryInterface(kIXmlDocument, content.outVoid());
  if (FAILED(hr)) return fail(hresultError("XML document", hr));

  Com<IToastNotificationFactory> factory;
  hr = rt.getFactory(toastClass.h, kIToastNotificationFactory, factory.outVoid());
  if (FAILED(hr)) return fail(hresultError("toast", hr));
  Com<IToastNotification> toast;
  hr = factory.p->CreateToastNotification(content.p, toast.out());
  if (FAILED(hr)) return fail(hresultError("toast", hr));

  Com<IToastNotificationManagerStatics> manager;
  hr = rt.getFactory(managerClass.h, kIToastNotificationManagerStatics, manager.outVoid());
  if (FAILED(hr)) return fail(hresultError("notification manager", hr));
  Com<IToastNotifier> notifier;
  hr = manager.p->CreateToastNotifierWithId(appId.h, notifier.out());
  if (FAILED(hr)) return fail(hresultError("notifier", hr));
  hr = notifier.p->Show(toast.p);
  if (FAILED(hr)) return fail(hresultError("show", hr));
  return {};
}

}  // namespace

Result<void> Send(std::string_view title, std::string_view body) {
  const Runtime& rt = runtime();
  if (!rt.ok()) return fail("could not show notification: the Windows Runtime is not available", ErrorKind::Unsupported);
  registerAppId();
  // The runtime needs COM on this thread; a thread that already has its own
  // apartment keeps it.
  HRESULT init = rt.roInitialize(RO_INIT_MULTITHREADED);
  auto result = show(rt, title, body);
  if (SUCCEEDED(init)) rt.roUninitialize();
  return result;
}

}  // namespace velkor::notify

#include "odbc/api/ODBC_Common.h"

#include <dlfcn.h>
#include <link.h>

#include <cstddef>
#include <mutex>

#include "odbc/conversion/ODBC_BufferTypes.h"
#include "odbc/api/ODBC_Connection.h"
#include "odbc/api/ODBC_ConnectionString.h"

namespace ombrix {

namespace {

const char SDbmsNameNotOverridden[] = "The DbmsName function must be overriden";

std::atomic<const TODBCEnvironmentClass*> GEnvironmentClass{nullptr};

bool LibraryLoaded(const char* name) {
  void* h = dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
  if (!h) return false;
  dlclose(h);
  return true;
}

// The loader's counts of objects mapped and unmapped so far: equal counts
// mean the same set of loaded objects.
struct TLoadCounts {
  unsigned long long Adds = 0;
  unsigned long long Subs = 0;
  bool Known = false;
};

int ReadLoadCounts(dl_phdr_info* info, size_t size, void* data) {
  auto* counts = static_cast<TLoadCounts*>(data);
  if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof(info->dlpi_subs)) {
    counts->Adds = info->dlpi_adds;
    counts->Subs = info->dlpi_subs;
    counts->Known = true;
  }
  return 1;  // the counts are the same in every entry
}

// Which driver manager libraries are loaded. Asking the loader for a library
// that is not loaded makes it search the file system (the cache file and the
// library file are opened), and every environment asks: the answers are kept
// with the loader's counts and asked again only when objects were mapped or
// unmapped since.
void DriverManagerLibrariesLoaded(bool& unixodbc, bool& iodbc) {
  static std::mutex lock;
  static TLoadCounts seen;
  static bool seenUnixODBC = false, seenIODBC = false;
  TLoadCounts now;
  dl_iterate_phdr(&ReadLoadCounts, &now);
  std::lock_guard<std::mutex> guard(lock);
  if (!now.Known || !seen.Known || now.Adds != seen.Adds || now.Subs != seen.Subs) {
    seenUnixODBC = LibraryLoaded("libodbc.so.2");
    seenIODBC = LibraryLoaded("libiodbc.so.2");
    // Asking maps nothing, so the counts read before still hold.
    seen = now;
  }
  unixodbc = seenUnixODBC;
  iodbc = seenIODBC;
}

}  // namespace

std::shared_ptr<TODBCEnvironment> TODBCEnvironmentClass::Create(THandleRef owner) const {
  return TODBCObject::NewHandle<TODBCEnvironment>(*this, std::move(owner));
}

WideString TODBCEnvironmentClass::DbmsName() const { throw Exception(SDbmsNameNotOverridden); }

WideString TODBCEnvironmentClass::DriverFileName() const {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&DetectDriverManagerWidth), &info) || !info.dli_fname)
    return {};
  std::string_view path = info.dli_fname;
  auto slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return Utf8ToWide(path);
}

TODBCEnvironment::TODBCEnvironment(const TODBCEnvironmentClass& cls, THandleRef owner)
    : TODBCObject(THandleType::htEnvironment, std::move(owner)), FClass(cls) {
  TUnicodeType width = DetectDriverManagerWidth();
  if (width != TUnicodeType::utUnknown) {
    // Both driver managers pass string lengths in characters.
    FUnicodeInfo.SetType(width);
    FUnicodeInfo.SetUnit(TUnicodeCharLength::ulInChars);
  }
  FDSN = std::make_unique<TODBCDSN>(width);
}

THandleRef TODBCEnvironment::NewConnection() {
  return FClass.ConnectionClass().Create(shared_from_this());
}

WideString TODBCEnvironment::DriverVersionText(std::u16string_view productVersion) {
  int parts[4] = {0, 0, 0, 0};
  size_t start = 0;
  for (int i = 0; i < 4 && start <= productVersion.size(); ++i) {
    size_t dot = productVersion.find(u'.', start);
    std::u16string_view part =
        productVersion.substr(start, dot == std::u16string_view::npos ? std::u16string_view::npos : dot - start);
    int value = 0;
    bool numeric = !part.empty() && part.size() <= 9;
    for (char16_t c : part) {
      if (c < u'0' || c > u'9') {
        numeric = false;
        break;
      }
      value = value * 10 + (c - u'0');
    }
    parts[i] = numeric ? value : 0;
    if (dot == std::u16string_view::npos) break;
    start = dot + 1;
  }
  return Format(u"%s.%s.%s%s", {Format(u"%.2d", {parts[0]}), Format(u"%.2d", {parts[1]}),
                                Format(u"%.2d", {parts[2]}), Format(u"%.2d", {parts[3]})});
}

WideString TODBCEnvironment::RootMessagePrefix() const {
  return u"[" + FClass.DbmsName() + u"]";
}

TODBCEnvironment* RootEnvironment(TODBCObject& obj) {
  TODBCObject* root = obj.Root();
  if (root->HandleType() != THandleType::htEnvironment) return nullptr;
  return static_cast<TODBCEnvironment*>(root);
}

TUnicodeType DetectDriverManagerWidth() {
  bool unixodbc = false, iodbc = false;
  DriverManagerLibrariesLoaded(unixodbc, iodbc);
  if (unixodbc && !iodbc) return TUnicodeType::utUTF16;
  if (iodbc && !unixodbc) return TUnicodeType::utUCS4;
  return TUnicodeType::utUnknown;
}

const TSQLODBCConverterManager& TODBCEnvironmentClass::ConverterManagerClass() const {
  return ODBCConverterManagerClass();
}

void InitDriver(const TODBCEnvironmentClass& environmentClass) {
  static std::atomic<TConverterManager*> registeredIn{nullptr};
  if (TConverterManager* manager = environmentClass.ProcessConverterManager()) {
    if (registeredIn.exchange(manager) != manager)
      environmentClass.ConverterManagerClass().RegisterConverters(*manager);
  }
  GEnvironmentClass.store(&environmentClass);
}

const TODBCEnvironmentClass* EnvironmentClass() { return GEnvironmentClass.load(); }

void InitODBCModules() {
  InitDriverFormatSettings();
  InitODBCBase();
  InitODBCConnectionString();
}

void FiniODBCModules() {
  FiniODBCConnectionString();
  FiniODBCBase();
  FiniDriverFormatSettings();
}

}  // namespace ombrix

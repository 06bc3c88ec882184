/*
 * Sets up the driver and its environment handles. InitDriver publishes one environment class
 * through an atomic pointer, and EnvironmentClass hands that pointer to whoever needs an
 * environment made. A new environment inspects the libraries loaded in the process to learn which
 * driver manager it serves, and settles its character width from that before building its
 * data-source reader. Connections are then created through the class's connection class, with the
 * environment as owner. Two small guards at the end tie parameter arrays and kept batch checks to
 * the life of one execution.
 */
#include "odbc/api/ODBC_Common.h"

#include <link.h>

#include <cstring>
#include <string_view>

#include "odbc/conversion/ODBC_BufferTypes.h"
#include "odbc/api/ODBC_Connection.h"
#include "odbc/api/ODBC_ConnectionString.h"
#include "provider/NXAccess.h"

namespace ombrix {

namespace {

const char SDbmsNameNotOverridden[] = "The DbmsName function must be overridden";

std::atomic<const TODBCEnvironmentClass*> GEnvironmentClass{nullptr};

// Whether a loaded object's path names the library: its file name is the
// library's name, or that name with more version numbers (libodbc.so.2.0.0).
bool NamesLibrary(const char* path, std::string_view library) {
  if (!path) return false;
  const char* slash = std::strrchr(path, '/');
  const std::string_view file = slash ? slash + 1 : path;
  // The character after the name must be a dot, so libodbc.so.2 matches libodbc.so.2.0.0 but not
  // libodbc.so.20. A shorter file name fails the first comparison, and the index is read only when
  // the file name is longer.
  return file.substr(0, library.size()) == library &&
         (file.size() == library.size() || file[library.size()] == '.');
}

struct TManagersLoaded {
  bool UnixODBC = false;
  bool IODBC = false;
};

int NoteManagerLibrary(dl_phdr_info* info, size_t, void* data) {
  auto* loaded = static_cast<TManagersLoaded*>(data);
  if (NamesLibrary(info->dlpi_name, "libodbc.so.2")) loaded->UnixODBC = true;
  if (NamesLibrary(info->dlpi_name, "libiodbc.so.2")) loaded->IODBC = true;
  // Zero tells dl_iterate_phdr to go on. The walk must not stop at the first match, because
  // finding both managers leads to a different answer than finding one.
  return 0;
}

}  // namespace

std::shared_ptr<TODBCEnvironment> TODBCEnvironmentClass::Create(THandleRef owner) const {
  return TODBCObject::NewHandle<TODBCEnvironment>(*this, std::move(owner));
}

WideString TODBCEnvironmentClass::DbmsName() const { throw Exception(SDbmsNameNotOverridden); }

WideString TODBCEnvironmentClass::DriverFileName() const {
  Dl_info info{};
  // The address of a function in this library makes dladdr report the library that holds it, not
  // the program that loaded it. If the lookup fails, the name is empty.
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
  // An undecided width leaves this false as well, so false does not prove that unixODBC is in use.
  IODBCLoaded = width == TUnicodeType::utUCS4;
  FDSN = std::make_unique<TODBCDSN>(width);
}

THandleRef TODBCEnvironment::NewConnection() {
  return FClass.ConnectionClass().Create(shared_from_this());
}

WideString TODBCEnvironment::DriverVersionText(std::u16string_view productVersion) {
  int parts[4] = {0, 0, 0, 0};
  size_t start = 0;
  // A trailing dot puts start at the end of the text, which still yields one empty part that
  // counts as 0. For "5.x" the parts are 5, 0, 0, 0 and the result is "05.00.0000".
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
  // A handle whose tree has no environment at its root gets null, so callers must test the result.
  // The type is checked before the cast because the cast itself checks nothing.
  if (root->HandleType() != THandleType::htEnvironment) return nullptr;
  return static_cast<TODBCEnvironment*>(root);
}

TUnicodeType DetectDriverManagerWidth() {
  // The loaded objects are walked rather than asked for by name: asking the
  // loader for a library that is not loaded makes it search the file system.
  TManagersLoaded loaded;
  dl_iterate_phdr(&NoteManagerLibrary, &loaded);
  if (loaded.UnixODBC && !loaded.IODBC) return TUnicodeType::utUTF16;
  if (loaded.IODBC && !loaded.UnixODBC) return TUnicodeType::utUCS4;
  return TUnicodeType::utUnknown;
}

const TSQLODBCConverterManager& TODBCEnvironmentClass::ConverterManagerClass() const {
  return ODBCConverterManagerClass();
}

void InitDriver(const TODBCEnvironmentClass& environmentClass) {
  static std::atomic<TConverterManager*> registeredIn{nullptr};
  if (TConverterManager* manager = environmentClass.ProcessConverterManager()) {
    // The exchange returns the manager used last time, so repeated calls with the same manager
    // register the converters once, while a different manager gets its own registration.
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

// Stops the modules in the reverse of their starting order.
void FiniODBCModules() {
  FiniODBCConnectionString();
  FiniODBCBase();
  FiniDriverFormatSettings();
}

void TBatchChecksKept::Keep(TNXCommand* command) {
  // Keeping the same command again must change nothing: switching it off and on would drop what
  // the command has learnt so far.
  if (command == FCommand) return;
  if (FCommand) FCommand->KeepBatchChecks(false);
  FCommand = command;
  if (FCommand) FCommand->KeepBatchChecks(true);
}

TOneValueEach::~TOneValueEach() {
  for (int32_t i = 0; i < Params.Count(); ++i) {
    Params.GetItems(i)->SetArraySize(1);
    Params.GetItems(i)->SetNull(true);
  }
}

}  // namespace ombrix

// The ODBC connection-string builder: the ODBC keys, the brace syntax of ODBC
// connection strings ("{...}" with "}}" for a closing brace inside), unknown
// keys kept and written back, the classification of a connection string by
// its DRIVER, DSN, FILEDSN and SAVEFILE keys, and the scrambled text form of
// secret values.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "provider/NXAccessProps.h"
#include "provider/NXConnectionString.h"

namespace ombrix {

// Property ids of the connection's own keys; the provider's ids (user,
// password, connect timeout, database, the secret keys, ...) come from the
// provider framework.
constexpr int32_t prDriver = 10001;
constexpr int32_t prDSN = 10002;
constexpr int32_t prFileDSN = 10003;
constexpr int32_t prSaveFile = 10004;
constexpr int32_t prSpare10005 = 10005;
constexpr int32_t prDescription = 10006;
constexpr int32_t prReadOnlyConnection = 10007;
constexpr int32_t prAllowNullStringsInMetadata = 10009;
constexpr int32_t prEmptyStringsAsNullInMetadata = 10010;
constexpr int32_t prSpare10011 = 10011;
constexpr int32_t prRegionalNumberSettings = 10012;
constexpr int32_t prRegionalDateTimeSettings = 10013;
constexpr int32_t prScrollableFetchRows = 10015;
constexpr int32_t prStringTypes = 10018;
constexpr int32_t prODBCBehavior = 10019;
constexpr int32_t prConfigLibrary = 10020;

// ASCII comparison without regard to letter case.
bool SameTextNoCase(std::string_view a, std::string_view b);

// How string columns are mapped.
enum class TStringTypesMode : uint8_t { stmDefault = 0, stmAnsi = 1, stmUnicode = 2 };
const TEnumTypeInfo& StringTypesModeInfo();

// What DetectConnectionStringType finds.
struct TConnectionStringType {
  AnsiString Driver, DSN, FileDSN, SaveFile, Rest;
};

class TODBCConnectionStringBuilder : public TConnectionStringBuilder {
public:
  // Values of secret keys are scrambled when written; with the three-callback
  // form they are also unscrambled when read.
  TODBCConnectionStringBuilder(const TGetConnectionStringParamMethod& getProc,
                               const TSetConnectionStringParamMethod& setProc);
  TODBCConnectionStringBuilder(const TGetConnectionStringParamMethod& getProc,
                               const TSetConnectionStringParamMethod& setProc,
                               const TCheckConnectionStringParamDefValueMethod& checkDefValueProc);

  void InitParams() override;
  bool HasFixedParams() const override;
  void ProcessParams(const AnsiString& connectionString) override;
  bool IsQuotedValue(const AnsiString& value) const override;
  AnsiString SpecCharsForQuotation() const override;
  bool ReadUnknownParam(const AnsiString& name, const AnsiString& value) override;
  void WriteUnknownParams(AnsiString& connectionString) override;
  // A value that needs quoting goes in braces with "}" doubled (double
  // quotes are read, never written).
  AnsiString QuoteValue(const AnsiString& value) const override;
  AnsiString UnquoteValue(const AnsiString& value, bool& quoted) const override;
  // Splits ODBC connection-string text into pairs: a value may be enclosed in
  // braces (";" and "=" inside are part of it, "}}" stands for "}") or in
  // double quotes. Text that cannot be split raises EConnectionStringError.
  std::unique_ptr<TStrValueStringList> Parse(const AnsiString& connectionString,
                                             bool allowDuplicates) override;

  // Whether a key's value is secret (scrambled when written).
  virtual bool CheckParamEncryption(int32_t code) const;
  static bool NeedParamEncryption(int32_t code, std::initializer_list<int32_t> codes);

  // The values of DRIVER, DSN, FILEDSN and SAVEFILE, and the other non-empty
  // pairs as connection-string text (DSN, FILEDSN and SAVEFILE taken out).
  // An application's text: a key or value holding a NUL character is
  // refused with EConnectionStringError naming the key.
  TConnectionStringType DetectConnectionStringType(const AnsiString& text);

  // The connection string SQLDriverConnect writes back for the application's
  // text (applied already): DSN, FILEDSN and DRIVER as given, then each key
  // of the text once (the last of equal keys and synonyms), under the
  // driver's name for it, with the value the driver settled for it (a key
  // the driver does not know as given); a secret key under the name the
  // application gave it, with its plain value (the application gave it),
  // never scrambled. Keys that only the data source
  // holds are not written; SAVEFILE is the driver manager's.
  AnsiString CompletedConnectionString(const AnsiString& applicationText);

  // The text of a refusal of the connection for the keys it holds; empty
  // when none refuses it. For a connection that would not use TLS ("Use
  // SSL" not given as true): the key that asks for TLS and the keys to write
  // (this driver's TLS keys without "Use SSL"; another driver's keys that ask
  // for TLS, their names compared without regard to case, blanks, dashes and
  // underscores, also beside "Use SSL=False"). An explicit "Use SSL=False"
  // keeps this driver's TLS keys unused. Whatever "Use SSL" says: another
  // driver's key that runs a statement at connect (INITSTMT), and a pinned
  // fingerprint beside "Trust Server Certificate=True". RefusedKeys, when
  // given, gets the names of the other drivers' keys that refuse the
  // connection, as written.
  AnsiString KeyRefusal(const AnsiString& appliedText, std::vector<AnsiString>* refusedKeys = nullptr);

  bool HasUnknownParams() const { return FHasUnknownParams; }
  // The keys the last connection string held that no parameter takes, as
  // written, each once.
  std::vector<AnsiString> UnknownParamNames() const;
  // For each part of the last connection string that held no "=", the key
  // before it ("" at the start): such a part sets no key, not even one it
  // names, and is mostly the rest of a value that holds ";" without braces
  // (a password, say), so it is neither named nor written back.
  const std::vector<AnsiString>& PartsWithoutValue() const { return FPartsWithoutValue; }
  bool DecryptOnRead() const { return FDecryptOnRead; }

  // The scrambled form of secret values. Values are UTF-8 driver strings.
  // This is obfuscation only: anyone with the driver can unscramble it.
  static AnsiString EncryptString(const AnsiString& value);
  // The plain value, or empty when Text is not a scrambled value that checks out.
  static AnsiString DecryptString(const AnsiString& text);
  static uint32_t Checksum(const AnsiString& value);
  static AnsiString EncryptAsciString(const std::u16string& value);
  static bool DecrypeAsciString(const AnsiString& body, std::u16string& value);
  static AnsiString EncryptWideString(const std::u16string& value, uint32_t checksum);
  static bool DecrypeWideString(const AnsiString& body, uint32_t checksum, std::u16string& value);

  AnsiString DecryptValue(int32_t code, const AnsiString& value) const;
  AnsiString EncryptValue(int32_t code, const AnsiString& value) const;

private:
  void InstallHooks();
  bool FHasUnknownParams = false;
  bool FDecryptOnRead = false;
  std::vector<std::pair<AnsiString, AnsiString>> FUnknownParams;
  // The parts without "=" of the text Parse split last, each with the key
  // before it.
  std::vector<std::pair<AnsiString, AnsiString>> FValueless;
  std::vector<AnsiString> FPartsWithoutValue;
};

// Builds the scramble table; later calls do nothing.
void InitODBCConnectionString();
void FiniODBCConnectionString();

}  // namespace ombrix

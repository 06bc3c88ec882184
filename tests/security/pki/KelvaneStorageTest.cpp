// Storages: the object format against openssl's cipher, the memory storage,
// and the directory storage in a temporary folder (files, modes, names,
// rename, delete, password change), with openssl reading what it writes;
// key files in and out through TQbKey.ImportFrom / ExportTo.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "CertTestUtil.h"
#include "runtime/NXBase64.h"
#include "runtime/NXFunctionsBcd.h"
#include "security/crypto/QbHash.h"
#include "security/crypto/TestUtil.h"  // CodeOf
#include "security/pki/Kelvane.h"
#include "security/pki/KelvaneCertificate.h"
#include "security/pki/KelvaneKey.h"
#include "security/pki/KelvaneStorage.h"

namespace ombrix::test {
namespace {

std::string Text(const TBytes& b) { return std::string(b.begin(), b.end()); }
TBytes Bytes(const std::string& s) { return TBytes(s.begin(), s.end()); }

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

std::unique_ptr<TQbKey> NewECKey() {
  auto key = std::make_unique<TQbKey>();
  key->GenerateEC(TQbECName::secp256r1);
  return key;
}

TEST(StorageObject, FormatAgreesWithOpenSslCipher) {
  // 61 bytes: the last partial block is covered too.
  const TBytes payload = Bytes("user record " + std::string(49, '\x07'));
  for (const char* password : {"", "secret"}) {
    SCOPED_TRACE(password);
    const AnsiString text = TQbStorage::EncodeObject(payload, TQbSymmetricAlgorithm::saTripleDES_cbc, password);
    EXPECT_EQ(text.substr(0, 4), *password ? "VKE2" : "VKP2");
    EXPECT_EQ(text.find('\n'), 64u);
    TBytes back;
    ASSERT_TRUE(TQbStorage::DecodeObject(Bytes(text), TQbSymmetricAlgorithm::saTripleDES_cbc, password, back));
    EXPECT_EQ(back, payload);
    // Lines ended by CR LF read the same.
    AnsiString crlf;
    for (char c : text) crlf += c == '\n' ? AnsiString("\r\n") : AnsiString(1, c);
    ASSERT_TRUE(TQbStorage::DecodeObject(Bytes(crlf), TQbSymmetricAlgorithm::saTripleDES_cbc, password, back));
    EXPECT_EQ(back, payload);
  }
  const AnsiString sealed = TQbStorage::EncodeObject(payload, TQbSymmetricAlgorithm::saAES256_cbc, "pw");
  TBytes out;
  EXPECT_EQ(CodeOf([&] { TQbStorage::DecodeObject(Bytes(sealed), TQbSymmetricAlgorithm::saAES256_cbc, "wrong", out); }),
            TQbErrorCode::seWrongDataFormat);
  EXPECT_EQ(CodeOf([&] { TQbStorage::DecodeObject(Bytes("VKP2"), TQbSymmetricAlgorithm::saAES256_cbc, "", out); }),
            TQbErrorCode::seWrongDataFormat);
  EXPECT_FALSE(TQbStorage::DecodeObject(Bytes("-----BEGIN"), TQbSymmetricAlgorithm::saAES256_cbc, "", out));

  // The cipher: key SHA-1(password) zero-extended, zero IV; whole blocks
  // decrypt with openssl to the same bytes.
  TempDir dir;
  const TBytes block = Bytes("0123456789abcdef0123456789abcdef");
  const AnsiString object = TQbStorage::EncodeObject(block, TQbSymmetricAlgorithm::saAES256_cbc, "pw");
  TBytes decoded = TBase64::Decode(Bytes(object.substr(4)));
  decoded.resize(block.size());
  WriteFileBytes(dir / "enc", decoded);
  TBytes key = CipherFactory::CreateHash(TQbHashAlgorithm::haSHA1)->ComputeHash(Bytes("pw"));
  key.resize(32, 0);
  const std::string plain = ShellOutput("openssl enc -d -aes-256-cbc -nopad -K " + BytesToHexStr(key) +
                                        " -iv 00000000000000000000000000000000 -in '" + (dir / "enc") + "'");
  EXPECT_EQ(plain, Text(block));
  // A version-1 object whose payload changed fails its digest.
  TBytes body = TBase64::Decode(Bytes(object.substr(4)));
  body[0] ^= 1;
  const TBytes v1 = TBase64::Encode(body);
  EXPECT_EQ(CodeOf([&] {
              TQbStorage::DecodeObject(Bytes("VKE1" + Text(v1)), TQbSymmetricAlgorithm::saAES256_cbc, "pw", out);
            }),
            TQbErrorCode::seWrongDataFormat);
}

TEST(StorageObject, KeyObjectsAndKeyFiles) {
  auto key = NewECKey();
  // A public key in a storage object: marker 1, not private, SSH blob.
  TBytes payload{1, 0};
  const TBytes blob = TQbKeyUtils::GetSSHKeyData(*key);
  payload.insert(payload.end(), blob.begin(), blob.end());
  TBytesStream object(Bytes(TQbStorage::EncodeObject(payload, TQbSymmetricAlgorithm::saTripleDES_cbc, "")));
  TQbKey loaded;
  TQbStorage::LoadObj(object, &loaded, TQbSymmetricAlgorithm::saTripleDES_cbc, "any");
  EXPECT_TRUE(loaded.GetReady());
  EXPECT_FALSE(loaded.GetIsPrivate());
  EXPECT_TRUE(loaded.Equals(key.get()));
  // Four bytes are no object and no key file.
  TBytesStream tiny(Bytes("abcd"));
  EXPECT_EQ(CodeOf([&] { TQbStorage::LoadObj(tiny, &loaded, TQbSymmetricAlgorithm::saTripleDES_cbc, ""); }),
            TQbErrorCode::seWrongDataFormat);
  TQbCertificate cert;
  TBytesStream tiny2(Bytes("abcd"));
  EXPECT_EQ(CodeOf([&] { TQbStorage::LoadObj(tiny2, &cert, TQbSymmetricAlgorithm::saTripleDES_cbc, ""); }),
            TQbErrorCode::seWrongDataFormat);
}

TEST(MemoryStorage, ListsAreTheOnlyRecord) {
  TQbMemoryStorage storage;
  TQbKeyList* keys = storage.GetKeys();
  auto key = NewECKey();
  key->SetItemName("Client");
  keys->Add(key.release(), true);
  EXPECT_NE(storage.GetKeys()->FindKey("cLIENT"), nullptr);
  storage.Invalidate();
  EXPECT_EQ(storage.GetKeys()->GetCount(), 0);
  auto again = NewECKey();
  again->SetItemName("k");
  storage.GetKeys()->Add(again.release(), true);
  storage.DeleteStorage();
  EXPECT_EQ(storage.GetKeys()->GetCount(), 0);
  storage.SetReadOnly(true);
  auto refused = NewECKey();
  refused->SetItemName("r");
  EXPECT_EQ(CodeOf([&] { storage.GetKeys()->Add(refused.get(), true); }), TQbErrorCode::seChangingReadOnlyStorage);
  EXPECT_EQ(CodeOf([&] { storage.Flush(); }), TQbErrorCode::seChangingReadOnlyStorage);
}

TEST(FileStorage, FilesNamesRenameDeleteAndModes) {
  TTestCA ca;
  ASSERT_TRUE(ca.Key("c", "ec") && ca.Root("c"));
  const std::string folder = ca.Dir("store/sub");
  {
    TQbFileStorage storage;
    storage.SetPath("  " + folder + " ");
    EXPECT_EQ(storage.GetPath(), folder);
    auto* cert = new TQbCertificate();
    cert->ImportFrom(AnsiString(ca.Dir("c.pem")));
    cert->SetItemName("server");
    storage.GetCertificates()->Add(cert, true);
    EXPECT_EQ(ReadFileBytes(folder + "/server.crt"), ReadFileBytes(ca.Dir("c.pem")));
    EXPECT_EQ(ModeOf(folder + "/server.crt"), 0600u);
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(ModeOf(ca.Dir("store")), 0700u);
    // Names that are no plain file name are refused and write nothing.
    for (const char* bad : {"a/b", "..", ".", "x\ty", "back\\slash"}) {
      SCOPED_TRACE(bad);
      auto* other = new TQbCertificate();
      other->ImportFrom(AnsiString(ca.Dir("c.pem")));
      other->SetItemName(bad);
      EXPECT_EQ(CodeOf([&] { storage.GetCertificates()->Add(other, true); }), TQbErrorCode::seInvalidInputArgs);
      delete other;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
  }
  // A second storage lists, loads, renames and deletes.
  std::filesystem::create_directory(folder + "/d.crt");
  WriteFileBytes(folder + "/b.CRT", ReadFileBytes(folder + "/server.crt"));
  WriteFileBytes(folder + "/c.crt.bak", ReadFileBytes(folder + "/server.crt"));
  WriteFileBytes(folder + "/taken.crt", ReadFileBytes(folder + "/server.crt"));
  TQbFileStorage storage;
  storage.SetPath(folder);
  TQbCertificateList* list = storage.GetCertificates();
  TStringList names;
  list->GetCertificateNames(names);
  ASSERT_EQ(names.Count(), 2);
  TQbCertificate* server = list->CertificateByName("SERVER");
  EXPECT_EQ(server->GetSubject(), "c");
  EXPECT_EQ(CodeOf([&] { server->SetItemName("taken"); }), TQbErrorCode::seDuplicateObjName);
  storage.Invalidate();
  list = storage.GetCertificates();
  server = list->CertificateByName("server");
  ::unlink((folder + "/taken.crt").c_str());
  server->SetItemName("renamed");
  EXPECT_TRUE(std::filesystem::exists(folder + "/renamed.crt"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/server.crt"));
  list->Remove(server);
  delete server;
  EXPECT_FALSE(std::filesystem::exists(folder + "/renamed.crt"));
  storage.SetCertificateExt("CRT");
  names.Clear();
  storage.GetCertificates()->GetCertificateNames(names);
  ASSERT_EQ(names.Count(), 1);
  EXPECT_EQ(names.Strings(0), "b");
}

TEST(FileStorage, KeysAndPasswordChange) {
  TempDir dir;
  const std::string folder = dir / "keys";
  TQbFileStorage storage;
  storage.SetPath(folder);
  storage.SetPassword("old");
  storage.SetAlgorithm(TQbSymmetricAlgorithm::saAES256_cbc);
  for (const char* name : {"one", "two"}) {
    auto key = NewECKey();
    key->SetItemName(name);
    storage.GetKeys()->Add(key.release(), true);
  }
  auto openssl = [&](const std::string& name, const std::string& pass) {
    return Shell("openssl pkey -noout -passin pass:" + pass + " -in '" + folder + "/" + name + ".key'");
  };
  EXPECT_TRUE(openssl("one", "old"));
  EXPECT_EQ(Text(ReadFileBytes(folder + "/one.key")).substr(0, 37), "-----BEGIN ENCRYPTED PRIVATE KEY-----");
  storage.ChangePassword("new");
  EXPECT_TRUE(openssl("one", "new") && openssl("two", "new"));
  EXPECT_FALSE(openssl("one", "old"));
  // A file that cannot be read under the password stops the change before
  // any file is replaced.
  const TBytes before = ReadFileBytes(folder + "/one.key");
  WriteFileBytes(folder + "/two.key", Bytes("-----BEGIN ENCRYPTED PRIVATE KEY-----\nAAAA\n"));
  EXPECT_NE(CodeOf([&] { storage.ChangePassword("newer"); }), TQbErrorCode::seSuccess);
  EXPECT_EQ(storage.GetPassword(), "new");
  EXPECT_EQ(ReadFileBytes(folder + "/one.key"), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 2);
  // A fresh storage reads the keys back with the password.
  TQbFileStorage reader;
  reader.SetPath(folder);
  reader.SetPassword("new");
  reader.SetAlgorithm(TQbSymmetricAlgorithm::saAES256_cbc);
  EXPECT_TRUE(reader.GetKeys()->KeyByName("one")->GetIsPrivate());
  reader.SetReadOnly(true);
  EXPECT_EQ(CodeOf([&] { reader.ChangePassword("x"); }), TQbErrorCode::seChangingReadOnlyStorage);
  reader.SetReadOnly(false);
  reader.DeleteStorage();
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(Kelvane, BaseDirectoryAndRevocationListStorage) {
  EXPECT_EQ(KelvaneBaseDirectory(), std::filesystem::current_path().string());
  const char* home = std::getenv("HOME");
  ASSERT_NE(CRLStorage(), nullptr);
  EXPECT_EQ(CRLStorage()->GetPath(), std::string(home ? home : "") + "/CRL");
  TQbFileStorage relative;
  relative.SetPath("./keys");
  EXPECT_EQ(relative.GetFullPath(), KelvaneBaseDirectory() + "/./keys");
  relative.SetPath("   ");
  EXPECT_EQ(relative.GetPath(), "");
}

}  // namespace
}  // namespace ombrix::test

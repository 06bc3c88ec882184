// Entry point of the libFuzzer target local_files_fuzz: arbitrary bytes as
// one of the files the driver reads from the local disk. The first byte
// chooses the file (bits 0-2) and the password (bit 3: "pw", else empty):
//   0  a key of a directory storage (a storage object "VK..": its payload
//      holds the SSH blob of a key); texts without the object signature are
//      skipped, since they go to the key-file readers fuzzed elsewhere
//   1  an SSH user of a directory storage (a storage object around a user
//      record)
//   2  a user record without the object (versions 1 to 4)
//   3  the key record inside a user record
//   4  an odbc.ini text with the section [fuzz]: the key names the driver
//      finds, and the keys and plain values it takes from the file
// The rest is the file. An exception of the library's classes is the clean
// refusal. A user that is taken writes a record that reads back to the same
// record; every key the file reader takes for a section is among the names
// the lenient reader finds. A breach is thrown as std::logic_error.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "odbc/api/ODBC_DSN.h"
#include "runtime/NXClasses.h"
#include "security/crypto/QbAlgorithmSupport.h"
#include "security/pki/KelvaneKey.h"
#include "security/pki/KelvaneStorage.h"
#include "security/pki/KelvaneUsers.h"

namespace ombrix::fuzz {

namespace localfiles {

inline void Require(bool ok, const std::string& what) {
  if (!ok) throw std::logic_error("local file property: " + what);
}

// A user that was taken writes the record it was read from, in version 4.
inline void CheckUser(TQbUser& user) {
  Require(user.GetReady(), "a user was taken without being ready");
  const TBytes record = user.SaveToBytes();
  TQbUser back;
  back.SetItemName(user.GetItemName());
  back.LoadFromBytes(record);
  Require(back.SaveToBytes() == record, "a user record does not read back the same");
}

inline void FuzzDataSource(const TBytes& text) {
  std::vector<AnsiString> names;
  bool settled = false;
  const std::string_view view(reinterpret_cast<const char*>(text.data()), text.size());
  TODBCDSN::SectionKeyNames(view, "fuzz", names, settled);
  // The file reader reads the text from a file of this process.
  static const std::string path = "/tmp/ombrix_local_files_fuzz_" + std::to_string(getpid()) + ".ini";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  const size_t written = std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  if (written != text.size()) return;
  std::vector<TODBCDSN::TFileKey> keys;
  const bool plain = TODBCDSN::PlainSection({AnsiString(path)}, "fuzz", keys);
  if (!plain) return;
  Require(settled, "the file reader took a text the lenient reader calls unsettled");
  for (const TODBCDSN::TFileKey& k : keys) {
    Require(std::find(names.begin(), names.end(), k.Upper) != names.end(),
            "a key the file reader took is not among the section's names: " + k.Upper);
    if (k.Plain && !k.Value.empty())
      Require(k.Value.front() > ' ' && k.Value.back() > ' ', "a plain value with blanks around it");
  }
}

}  // namespace localfiles

inline void FuzzLocalFiles(const uint8_t* data, size_t size) {
  using namespace localfiles;
  if (size == 0) return;
  const uint8_t mode = data[0];
  const AnsiString password = (mode & 8) ? "pw" : "";
  const TBytes body(data + 1, data + size);
  const auto algorithm = TQbSymmetricAlgorithm::saTripleDES_cbc;
  switch (mode & 7) {
    case 0: {
      if (body.size() < 2 || body[0] != 'V' || body[1] != 'K') return;
      TBytesStream stream(body);
      TQbKey key;
      try {
        TQbStorage::LoadObj(stream, &key, algorithm, password);
      } catch (const Exception&) {
        Require(!key.GetReady(), "a refused key object left the key ready");
        return;
      }
      Require(key.GetReady(), "a key object was taken without a key");
      return;
    }
    case 1:
    case 2: {
      TQbUser user;
      user.SetItemName("fuzz");
      try {
        if ((mode & 7) == 1) {
          TBytesStream stream(body);
          TQbStorage::LoadObj(stream, &user, algorithm, password);
        } else {
          user.LoadFromBytes(body);
        }
      } catch (const Exception&) {
        return;
      }
      CheckUser(user);
      return;
    }
    case 3: {
      TQbUser user;
      user.SetItemName("fuzz");
      user.SetAuthentications({TQbUserAuthentication::uaPublicKey});
      try {
        user.LoadKeyFromBytes(body);
      } catch (const Exception&) {
        return;
      }
      Require(user.GetKey() && user.GetKey()->GetReady(), "a key record was taken without a key");
      return;
    }
    case 4:
      FuzzDataSource(body);
      return;
    default:
      return;
  }
}

}  // namespace ombrix::fuzz

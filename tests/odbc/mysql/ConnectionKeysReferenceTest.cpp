// The README's reference of connection keys against the keys the driver's
// builders accept: every key (and synonym) the code takes is listed, nothing
// is listed that the code does not take, and each listed default is the
// code's default.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/SourceDir.h"
#include "mysql/provider/MyConnectionString.h"
#include "odbc/mysql/ODBC_MySQLConnectionString.h"

namespace ombrix {
namespace keys_reference {

struct KeyRow {
  std::set<std::string> Synonyms;
  std::string Default;  // as the README writes it: the value, or "" for none
};

// The code's keys: the ODBC builder and the MySQL client keys chained to it,
// as a connection handle has them.
std::map<std::string, KeyRow> CodeKeys() {
  TODBCMySQLConnectionStringBuilder builder([](int32_t) { return Variant::Null(); },
                                            [](int32_t, const Variant&) {});
  builder.InitExtStringBuilder(TMyConnectionStringBuilder::ClassInfo());
  std::map<std::string, KeyRow> keys;
  for (TConnectionStringBuilder* b = &builder; b; b = b->GetExtStringBuilder()) {
    for (int i = 0; i < b->GetParamCount(); ++i) {
      const TConnectionStringParam* p = b->GetParam(i);
      KeyRow row;
      row.Synonyms.insert(p->Synonyms.begin(), p->Synonyms.end());
      const Variant& d = p->DefaultValue;
      if (!d.IsNull() && !d.IsEmpty()) row.Default = p->GetAsString(d);
      keys[p->Name] = row;
    }
  }
  return keys;
}

// The backticked words of one table cell.
std::vector<std::string> Backticked(const std::string& cell) {
  std::vector<std::string> words;
  for (size_t at = cell.find('`'); at != std::string::npos; at = cell.find('`', at)) {
    const size_t end = cell.find('`', at + 1);
    if (end == std::string::npos) break;
    words.push_back(cell.substr(at + 1, end - at - 1));
    at = end + 1;
  }
  return words;
}

std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  std::string cell;
  std::istringstream in(line.substr(1));
  while (std::getline(in, cell, '|')) cells.push_back(cell);
  return cells;
}

// The README's rows: tables under "## Connection keys" (up to the next
// "## " heading) whose first column holds one backticked key name. Columns:
// key, synonyms, values, default, meaning.
std::map<std::string, KeyRow> ReadmeKeys(std::string& error) {
  std::ifstream in(test::SourceDir() + "/README.md");
  if (!in) {
    error = "README.md not found under " + test::SourceDir();
    return {};
  }
  std::map<std::string, KeyRow> keys;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("## ", 0) == 0) inside = line == "## Connection keys";
    if (!inside || line.rfind("| `", 0) != 0) continue;
    const std::vector<std::string> cells = Cells(line);
    const std::vector<std::string> name = Backticked(cells.empty() ? "" : cells[0]);
    if (cells.size() < 5 || name.size() != 1) {
      error += "malformed key row: " + line + "\n";
      continue;
    }
    KeyRow row;
    for (const std::string& s : Backticked(cells[1])) row.Synonyms.insert(s);
    const std::vector<std::string> def = Backticked(cells[3]);
    row.Default = def.empty() ? "" : def[0];
    if (!keys.emplace(name[0], row).second) error += "key listed twice: " + name[0] + "\n";
  }
  return keys;
}

std::string Join(const std::set<std::string>& s) {
  std::string out;
  for (const std::string& w : s) out += (out.empty() ? "`" : ", `") + w + "`";
  return out;
}

TEST(ConnectionKeysReference, ReadmeListsExactlyTheKeysTheDriverAccepts) {
  std::string error;
  const std::map<std::string, KeyRow> readme = ReadmeKeys(error);
  EXPECT_EQ(error, "");
  const std::map<std::string, KeyRow> code = CodeKeys();
  ASSERT_GT(code.size(), 40u);
  for (const auto& [name, row] : code) {
    auto it = readme.find(name);
    if (it == readme.end()) {
      ADD_FAILURE() << "README's key reference lacks `" << name << "` (synonyms " << Join(row.Synonyms)
                    << ", default `" << row.Default << "`)";
      continue;
    }
    EXPECT_EQ(Join(it->second.Synonyms), Join(row.Synonyms)) << "synonyms of " << name;
    EXPECT_EQ(it->second.Default, row.Default) << "default of " << name;
  }
  for (const auto& [name, row] : readme)
    EXPECT_TRUE(code.count(name)) << "README lists `" << name << "`, which the driver does not accept";
}

}  // namespace keys_reference
}  // namespace ombrix

// The object-identifier name registry: the friendly name of a dotted OID
// ("2.5.4.3" is "CN", "1.3.6.1.5.5.7.3.1" is "Server Authentication") and
// the OID of a name. The text forms of names and extensions print these
// names, and users type the distinguished-name ones in the names they compare.
// The first name look-up builds the name index, FiniQbOIDs frees it; both
// look-ups work at any time (without the index the name look-up walks the
// table).
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/NXSysUtils.h"

namespace ombrix {

struct TOID_DESC {
  const char* OID;
  const char* Name;
};

// The rows of the table, sorted by the OID text compared character by
// character ("2.5.4.10" before "2.5.4.2").
const TOID_DESC* OID_DESCS();
int32_t OIDDescCount();

// The name of the row whose OID equals the text exactly; empty when none.
AnsiString OidToFriendlyName(std::string_view oid);
// The OID of the first row, in table order, whose name equals the text
// ignoring the case of ASCII letters; empty when none.
AnsiString FriendlyNameToOid(std::string_view name);

void InitQbOIDs();
void FiniQbOIDs();

}  // namespace ombrix

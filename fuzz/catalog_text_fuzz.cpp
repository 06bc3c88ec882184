// libFuzzer target: column-type texts and routine definitions of the catalog.
#include "CatalogTextFuzzEntry.h"
#include "FuzzTarget.h"
#include "mysql/provider/MyParser.h"
#include "provider/NXParser.h"
#include "runtime/NXModules.h"

OMBRIX_FUZZ_TARGET((ombrix::fuzz::Starting<ombrix::InitRuntime, ombrix::InitNXParser, ombrix::InitMyParser>),

                   ombrix::fuzz::FuzzCatalogText)

// libFuzzer target: application text parameters into date, time, timestamp,
// interval, GUID and numeric structures.
#include "ParamTextFuzzEntry.h"
#include "FuzzTarget.h"
#include "conversion/NXDataTypeMap.h"
#include "mysql/provider/MyDataTypeMap.h"
#include "odbc/api/ODBC_Common.h"
#include "runtime/NXModules.h"
#include "runtime/NXTimeStamp.h"

OMBRIX_FUZZ_TARGET((ombrix::fuzz::Starting<ombrix::InitRuntime, ombrix::InitNXTimeStamp,
                                           ombrix::InitNXDataTypeMap, ombrix::InitMyDataTypeMap,
                                           ombrix::InitODBCModules>),
                   ombrix::fuzz::FuzzParamText)

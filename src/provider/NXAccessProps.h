// Property ids of the provider classes. A connection, command, record set or
// transaction takes its options through SetProp(id, value) / GetProp(id,
// value); each class handles its own ids and passes the others to its base.
#pragma once

#include <cstdint>

namespace ombrix {

constexpr int32_t prUsername = 1;
constexpr int32_t prPassword = 2;
constexpr int32_t prServer = 3;
constexpr int32_t prConnectionTimeout = 4;
constexpr int32_t prSpare5 = 5;
constexpr int32_t prCreateParamsFromSQL = 7;
constexpr int32_t prUniDirectional = 10;
constexpr int32_t prFetchRows = 11;
constexpr int32_t prFetchAll = 12;
constexpr int32_t prKeepLongStrings = 14;
constexpr int32_t prInRecordValues = 15;
constexpr int32_t prConvertEOL = 16;
constexpr int32_t prIndexFieldNames = 17;
constexpr int32_t prSpare19 = 19;
constexpr int32_t prDisableSQLParsing = 20;
constexpr int32_t prQuoteNames = 21;
constexpr int32_t prIsolationLevel = 22;
constexpr int32_t prTransactionReadOnly = 23;
constexpr int32_t prDatabase = 24;
constexpr int32_t prPort = 25;
constexpr int32_t prMaxStringSize = 26;
constexpr int32_t prSpare27 = 27;
constexpr int32_t prSpare28 = 28;
constexpr int32_t prOutParamsRead = 29;
constexpr int32_t prReadOnly = 30;
constexpr int32_t prReadOutParams = 31;
constexpr int32_t prOutParamsReturned = 32;
constexpr int32_t prFetchAllLocked = 33;
constexpr int32_t prDefaultSortType = 34;
constexpr int32_t prLastInsertId = 35;
constexpr int32_t prRequestFieldsInfo = 37;
constexpr int32_t prAlwaysRequestFieldsInfo = 38;
constexpr int32_t prRequestFieldsInfoMode = 39;
constexpr int32_t prSpare40 = 40;
constexpr int32_t prSpare41 = 41;
constexpr int32_t prEncryptedFields = 42;
// A batch of the command writes the values into the statement's text, as
// one execution of the command does, instead of markers.
constexpr int32_t prBatchValuesInText = 44;
// A block read ahead of the application ends after the row that brings the
// values it holds to this many bytes (0: no limit): rows of large values do
// not all wait in memory at once.
constexpr int32_t prFetchBlockBytes = 45;
constexpr int32_t prSpare47 = 47;
constexpr int32_t prUseHttp = 50;
constexpr int32_t prHttpUrl = 51;
constexpr int32_t prHttpUsername = 52;
constexpr int32_t prHttpPassword = 53;
constexpr int32_t prHttpTrustServerCertificate = 54;
constexpr int32_t prProxyHostname = 55;
constexpr int32_t prProxyPort = 56;
constexpr int32_t prProxyUsername = 57;
constexpr int32_t prProxyPassword = 58;
constexpr int32_t prProxySocksVersion = 59;
constexpr int32_t prProxyResolveDNS = 60;
constexpr int32_t prUseSSL = 61;
constexpr int32_t prSSLCA = 62;
constexpr int32_t prSSLCert = 63;
constexpr int32_t prSSLKey = 64;
constexpr int32_t prSSLCipher = 65;
constexpr int32_t prSSLIgnoreServerCertificateValidity = 66;
constexpr int32_t prSSLIgnoreServerCertificateConstraints = 67;
constexpr int32_t prSSLTrustServerCertificate = 68;
constexpr int32_t prSSLIgnoreServerCertificateInsecurity = 69;
constexpr int32_t prUseSSH = 71;
constexpr int32_t prSSHHostname = 72;
constexpr int32_t prSSHPort = 73;
constexpr int32_t prSSHUsername = 74;
constexpr int32_t prSSHPassword = 75;
constexpr int32_t prSSHClientKey = 76;
constexpr int32_t prSSHServerKey = 77;
constexpr int32_t prSSHStoragePath = 78;
constexpr int32_t prSSHClientKeyPassword = 79;
constexpr int32_t prRefreshByBaseSQL = 81;
constexpr int32_t prSetFieldsReadOnly = 82;
constexpr int32_t prKeyFields = 83;
constexpr int32_t prUpdatingTable = 84;
constexpr int32_t prPrefetchedFields = 86;
constexpr int32_t prLiveBlockOnSmartFetch = 87;
constexpr int32_t prBatchRowsProcessed = 88;
constexpr int32_t prQueryTimeout = 89;
constexpr int32_t prChangedIndicators = 91;
constexpr int32_t prSpare92 = 92;
constexpr int32_t prBatchIters = 93;
constexpr int32_t prBatchOffset = 94;
constexpr int32_t prSpare98 = 98;

}  // namespace ombrix

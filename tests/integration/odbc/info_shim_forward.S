/* The forwarding entry points of the SQLGetInfoW recording shim (see
   info_shim.c): each jumps to the same entry point of the real driver with
   the caller's registers and stack untouched. Same order as the names in
   info_shim.c. */
        .text
.macro FORWARD name, index
        .globl \name
        .type \name, @function
\name:
        jmp *ombrix_shim_targets+8*\index(%rip)
        .size \name, .-\name
.endm
        FORWARD ConfigDSNW, 0
        FORWARD SQLAllocHandle, 1
        FORWARD SQLFreeHandle, 2
        FORWARD SQLGetEnvAttr, 3
        FORWARD SQLSetEnvAttr, 4
        FORWARD SQLConnectW, 5
        FORWARD SQLDriverConnectW, 6
        FORWARD SQLDisconnect, 7
        FORWARD SQLGetDiagRecW, 8
        FORWARD SQLGetDiagFieldW, 9
        FORWARD SQLGetFunctions, 10
        FORWARD SQLGetConnectAttrW, 11
        FORWARD SQLSetConnectAttrW, 12
        FORWARD SQLEndTran, 13
        FORWARD SQLNativeSqlW, 14
        FORWARD SQLGetTypeInfoW, 15
        FORWARD SQLTablesW, 16
        FORWARD SQLColumnsW, 17
        FORWARD SQLColumnPrivilegesW, 18
        FORWARD SQLTablePrivilegesW, 19
        FORWARD SQLPrimaryKeysW, 20
        FORWARD SQLForeignKeysW, 21
        FORWARD SQLSpecialColumnsW, 22
        FORWARD SQLStatisticsW, 23
        FORWARD SQLProceduresW, 24
        FORWARD SQLProcedureColumnsW, 25
        FORWARD SQLGetStmtAttrW, 26
        FORWARD SQLSetStmtAttrW, 27
        FORWARD SQLPrepareW, 28
        FORWARD SQLExecute, 29
        FORWARD SQLExecDirectW, 30
        FORWARD SQLNumParams, 31
        FORWARD SQLDescribeParam, 32
        FORWARD SQLBindParameter, 33
        FORWARD SQLParamData, 34
        FORWARD SQLPutData, 35
        FORWARD SQLNumResultCols, 36
        FORWARD SQLRowCount, 37
        FORWARD SQLMoreResults, 38
        FORWARD SQLCancel, 39
        FORWARD SQLCloseCursor, 40
        FORWARD SQLFreeStmt, 41
        FORWARD SQLDescribeColW, 42
        FORWARD SQLColAttributeW, 43
        FORWARD SQLBindCol, 44
        FORWARD SQLFetch, 45
        FORWARD SQLFetchScroll, 46
        FORWARD SQLExtendedFetch, 47
        FORWARD SQLGetData, 48
        FORWARD SQLSetPos, 49
        FORWARD SQLBulkOperations, 50
        FORWARD SQLGetCursorNameW, 51
        FORWARD SQLSetCursorNameW, 52
        FORWARD SQLGetDescFieldW, 53
        FORWARD SQLSetDescFieldW, 54
        FORWARD SQLGetDescRecW, 55
        FORWARD SQLSetDescRec, 56
        FORWARD SQLCopyDesc, 57
        .section .note.GNU-stack,"",@progbits

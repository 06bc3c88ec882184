/*
 * Runs a client TCP connection over TLS with OpenSSL functions looked up at run time. A
 * process-wide table of function pointers is filled when a transport is constructed, and the TLS
 * calls go through it. SetIsSecure builds the context on first use, creates a connection object on
 * the already open socket and runs the handshake. Until that succeeds, reads and writes fall
 * through to the plain TCP base; afterwards they meet in Transfer. Close ends the TLS layer before
 * the base closes the socket, while the context stays for a later handshake and is freed by the
 * destructor.
 */
#include "transport/NXVioTcpSSL.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace ombrix {

namespace {

constexpr const char* SNotLinked = "SSL function is not linked. You should update SSL client library.";
constexpr const char* SSocketNotConnected = "Socket not connected";
constexpr const char* SReadFailed = "Error on data reading from the TLS connection: %s";
constexpr const char* SWriteFailed = "Error on data writing to the TLS connection: %s";

// OpenSSL's numbers that the calls below use.
constexpr int SSL_ERROR_SSL_ = 1;
constexpr int SSL_ERROR_WANT_READ_ = 2;
constexpr int SSL_ERROR_WANT_WRITE_ = 3;
constexpr int SSL_ERROR_SYSCALL_ = 5;
constexpr int SSL_ERROR_ZERO_RETURN_ = 6;
constexpr int SSL_VERIFY_PEER_ = 1;
constexpr int SSL_FILETYPE_PEM_ = 1;
constexpr int SSL_CTRL_SET_TLSEXT_HOSTNAME_ = 55;
constexpr long TLSEXT_NAMETYPE_host_name_ = 0;

// The bound functions, in lookup order; a name after "|" is tried when the
// one before is missing.
enum TSSLFunction : int {
  // Each value indexes both kNames and TSSLModule::Functions, so a new function needs its
  // enumerator and its name row at the same position. For example, fTLS_client_method is 5 and row
  // 5 holds "TLS_client_method" with its fallback "SSLv23_client_method".
  fSSL_write, fSSL_read, fSSL_get_error, fSSL_free, fSSL_load_error_strings, fTLS_client_method,
  fSSL_library_init, fSSL_CTX_new, fSSL_CTX_set_cipher_list, fSSL_CTX_free, fSSL_new, fSSL_clear,
  fSSL_set_fd, fSSL_set_connect_state, fSSL_do_handshake, fSSL_get_peer_certificate,
  fSSL_CTX_set_verify, fSSL_CTX_load_verify_locations, fSSL_CTX_set_default_verify_paths,
  fSSL_CTX_use_certificate_file, fSSL_CTX_use_PrivateKey_file, fSSL_CTX_check_private_key,
  fSSL_ctrl, fOPENSSL_add_all_algorithms_noconf, fX509_free, fSSL_pending, fSSL_shutdown,
  fSSL_set1_host, fSSL_get0_param, fX509_VERIFY_PARAM_set1_ip_asc, fSSL_get_verify_result,
  fX509_verify_cert_error_string,
  fCount
};

// The second column is a fallback name, or null when there is none. A fallback is called through
// the same cast as the first name, so both must fit the signature given at the call.
constexpr const char* kNames[fCount][2] = {
    {"SSL_write", nullptr},
    {"SSL_read", nullptr},
    {"SSL_get_error", nullptr},
    {"SSL_free", nullptr},
    {"SSL_load_error_strings", nullptr},
    {"TLS_client_method", "SSLv23_client_method"},
    {"SSL_library_init", "OPENSSL_init_ssl"},
    {"SSL_CTX_new", nullptr},
    {"SSL_CTX_set_cipher_list", nullptr},
    {"SSL_CTX_free", nullptr},
    {"SSL_new", nullptr},
    {"SSL_clear", nullptr},
    {"SSL_set_fd", nullptr},
    {"SSL_set_connect_state", nullptr},
    {"SSL_do_handshake", nullptr},
    {"SSL_get_peer_certificate", "SSL_get1_peer_certificate"},
    {"SSL_CTX_set_verify", nullptr},
    {"SSL_CTX_load_verify_locations", nullptr},
    {"SSL_CTX_set_default_verify_paths", nullptr},
    {"SSL_CTX_use_certificate_file", nullptr},
    {"SSL_CTX_use_PrivateKey_file", nullptr},
    {"SSL_CTX_check_private_key", nullptr},
    {"SSL_ctrl", nullptr},
    {"OPENSSL_add_all_algorithms_noconf", "OpenSSL_add_all_algorithms"},
    {"X509_free", nullptr},
    {"SSL_pending", nullptr},
    {"SSL_shutdown", nullptr},
    {"SSL_set1_host", nullptr},
    {"SSL_get0_param", nullptr},
    {"X509_VERIFY_PARAM_set1_ip_asc", nullptr},
    {"SSL_get_verify_result", nullptr},
    {"X509_verify_cert_error_string", nullptr},
};

// The loaded library and its bound functions, shared by every transport in the process. Nothing
// here unloads the library, so the pointers stay valid once bound.
struct TSSLModule {
  std::mutex Lock;
  void* Library = nullptr;
  void* Functions[fCount] = {};
  bool OpenSSL11 = false;  // 1.1 or later: no explicit initialisation
  // These flags belong to the process, not to a transport, because the tables they guard are
  // global to OpenSSL.
  std::once_flag AlgorithmsAdded;
  std::once_flag ErrorStringsLoaded;
};

// A function-local static is built on first use, and C++ makes that construction thread-safe, so
// no start-up order between source files matters.
TSSLModule& Module() {
  static TSSLModule module;
  return module;
}

// Binding tolerates missing functions; the gap shows up here, as an exception at the first call
// that needs the function instead of a jump through a null pointer.
void* Fn(TSSLFunction f) {
  void* p = Module().Functions[f];
  if (p == nullptr) throw Exception(SNotLinked);
  return p;
}

// The type is written out at each call and the compiler cannot check it against the library, so it
// must match OpenSSL's C prototype exactly, including int against long.
#define SSLCALL(f, type) reinterpret_cast<type>(Fn(f))

// Keeps SIGPIPE away from the host process while OpenSSL writes to the
// socket: the signal is blocked on this thread, and one that the call
// raised is taken before the old mask returns.
class TNoSigPipe {
public:
  TNoSigPipe() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // The mask is per thread, so other threads keep their own SIGPIPE handling. The old mask is
    // kept in FOld because the caller may already have blocked the signal.
    pthread_sigmask(SIG_BLOCK, &pipe, &FOld);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // A SIGPIPE that was pending beforehand belongs to the host process. Remembering it keeps the
    // destructor from consuming a signal that the guarded call did not raise.
    FPendingBefore = sigismember(&pending, SIGPIPE) == 1;
  }
  ~TNoSigPipe() {
    if (!FPendingBefore) {
      sigset_t pending;
      sigemptyset(&pending);
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        const timespec none{0, 0};
        // The zero time-out takes the pending signal without waiting; only an interruption by
        // another signal repeats the call. This must come before the mask is restored, or the
        // pending SIGPIPE would be delivered at once.
        while (sigtimedwait(&pipe, nullptr, &none) == -1 && errno == EINTR) {
        }
      }
    }
    pthread_sigmask(SIG_SETMASK, &FOld, nullptr);
  }
  TNoSigPipe(const TNoSigPipe&) = delete;
  TNoSigPipe& operator=(const TNoSigPipe&) = delete;

private:
  sigset_t FOld;
  bool FPendingBefore = false;
};

bool IsAddress(const AnsiString& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// OpenSSL expects null, not an empty string, for a CA file or folder that is not given. The
// pointer lives only as long as the string passed in.
const char* OrNull(const AnsiString& s) { return s.empty() ? nullptr : s.c_str(); }

}  // namespace

// Returns a reference, so callers set the name by assignment. That has an effect only before the
// library is loaded, since a loaded module is never opened again.
AnsiString& SSLLib() {
  static AnsiString name;
  return name;
}

// Expects the caller to hold the module lock, which is not recursive, as InitSSLLib does. After a
// failed load Library stays null, so a later call tries again, with a changed name if one was set.
bool TNXVioTcpSSL::LoadSSLLib(bool Silent) {
  TSSLModule& m = Module();
  if (m.Library != nullptr) return true;
  if (SSLLib().empty()) SSLLib() = "libssl.so.3";
  m.Library = ::dlopen(SSLLib().c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (m.Library == nullptr) {
    if (Silent) return false;
    AnsiString message = "OpenSSL client library couldn't be loaded. Please place " + SSLLib() +
                         " file to system folder (included to LD_LIBRARY_PATH) or to the folder with "
                         "executable unit of main program.";
    if (const char* reason = ::dlerror()) message += AnsiString("\r\n") + reason;
    throw Exception(message);
  }
  for (int i = 0; i < fCount; ++i) {
    // A lookup through this handle also searches the library's dependencies, which is how the X509
    // functions are found although they live in libcrypto.
    void* p = ::dlsym(m.Library, kNames[i][0]);
    if (p == nullptr && kNames[i][1] != nullptr) p = ::dlsym(m.Library, kNames[i][1]);
    m.Functions[i] = p;
  }
  // OpenSSL 1.1 turned this function into a macro, so neither of its names is exported any more.
  // With "libssl.so.3" both lookups give null and the flag becomes true.
  m.OpenSSL11 = m.Functions[fOPENSSL_add_all_algorithms_noconf] == nullptr;
  return true;
}

// The lock covers both the check and the binding, so transports created at the same time on
// several threads load the library once.
bool TNXVioTcpSSL::InitSSLLib(bool Silent) {
  std::lock_guard<std::mutex> lock(Module().Lock);
  return LoadSSLLib(Silent);
}

TNXVioTcpSSL::TNXVioTcpSSL(const WideString& Host, int32_t Port, const WideString& KeyFile,
                           const WideString& CertFile, const WideString& CAFile,
                           const WideString& CAPath, const WideString& CipherList, TIPVersion IPVersion)
    : TNXVioTcp(nullptr, WideString(), Host, Port, IPVersion),
      FHost(WideToUtf8(Host)),
      FKeyFile(WideToUtf8(KeyFile)),
      FCertFile(WideToUtf8(CertFile)),
      FCAFile(WideToUtf8(CAFile)),
      FCAPath(WideToUtf8(CAPath)),
      FCipherList(WideToUtf8(CipherList)) {
  // Loading here makes a missing library fail the construction, before any connection is
  // attempted.
  InitSSLLib(false);
}

TNXVioTcpSSL::~TNXVioTcpSSL() {
  try {
    // Close may throw, and an exception leaving a destructor would end the process. The connection
    // goes first, then the context it was made from.
    Close();
  } catch (...) {
  }
  if (FContext != nullptr) {
    SSLCALL(fSSL_CTX_free, void (*)(void*))(FContext);
    FContext = nullptr;
  }
}

// Builds the context once per transport and keeps it across reconnects. FContext is assigned only
// after every setting succeeded, so a failed attempt leaves it null and the next handshake starts
// afresh.
void TNXVioTcpSSL::CreateContext() {
  TSSLModule& m = Module();
  if (!m.OpenSSL11) {
    if (SSLCALL(fSSL_library_init, int (*)())() == 0) throw Exception("SSL library initialization failed");
    std::call_once(m.AlgorithmsAdded, [] { SSLCALL(fOPENSSL_add_all_algorithms_noconf, void (*)())(); });
    std::call_once(m.ErrorStringsLoaded, [] { SSLCALL(fSSL_load_error_strings, void (*)())(); });
  }
  if (FContext != nullptr) return;
  FMethod = SSLCALL(fTLS_client_method, const void* (*)())();
  void* ctx = SSLCALL(fSSL_CTX_new, void* (*)(const void*))(FMethod);
  if (ctx == nullptr) AssertionFailed("NXVioTcpSSL", __LINE__);
  // Frees the half-configured context on each throw below; Keep is set just before FContext takes
  // ownership.
  struct TFreeOnFailure {
    void*& Ctx;
    bool Keep = false;
    ~TFreeOnFailure() {
      if (!Keep) SSLCALL(fSSL_CTX_free, void (*)(void*))(Ctx);
    }
  } guard{ctx};
  // A blank list leaves the library's default ciphers in place.
  if (!TrimBlanks(FCipherList).empty() &&
      SSLCALL(fSSL_CTX_set_cipher_list, int (*)(void*, const char*))(ctx, FCipherList.c_str()) != 1)
    throw Exception("SSL cipher list is not accepted: " + FCipherList);
  // A server chain that does not verify fails the handshake.
  SSLCALL(fSSL_CTX_set_verify, void (*)(void*, int, void*))(ctx, SSL_VERIFY_PEER_, nullptr);
  if (!FCertFile.empty()) {
    // Without a key file, the key is read from the certificate file, so one PEM file may hold
    // both. The last check of the three confirms that key and certificate belong together.
    const AnsiString key = FKeyFile.empty() ? FCertFile : FKeyFile;
    if (SSLCALL(fSSL_CTX_use_certificate_file, int (*)(void*, const char*, int))(ctx, FCertFile.c_str(),
                                                                                 SSL_FILETYPE_PEM_) != 1 ||
        SSLCALL(fSSL_CTX_use_PrivateKey_file, int (*)(void*, const char*, int))(ctx, key.c_str(),
                                                                                SSL_FILETYPE_PEM_) != 1 ||
        SSLCALL(fSSL_CTX_check_private_key, int (*)(const void*))(ctx) != 1)
      throw Exception("SSL client certificate or key cannot be used: " + FCertFile);
  }
  // Trust anchors: the CA file or folder when given, else the system's.
  bool trusted = false;
  if (!FCAFile.empty() || !FCAPath.empty()) {
    trusted = SSLCALL(fSSL_CTX_load_verify_locations, int (*)(void*, const char*, const char*))(
                  ctx, OrNull(FCAFile), OrNull(FCAPath)) == 1;
    if (!trusted) throw Exception("SSL CA certificates cannot be loaded: " + FCAFile + FCAPath);
  } else {
    trusted = SSLCALL(fSSL_CTX_set_default_verify_paths, int (*)(void*))(ctx) == 1;
    if (!trusted) AssertionFailed("NXVioTcpSSL", __LINE__);
  }
  guard.Keep = true;
  FContext = ctx;
}

// Safe to repeat, because the pointer is cleared. The socket stays open: SSL_set_fd does not hand
// its ownership to OpenSSL.
void TNXVioTcpSSL::FreeConnection() {
  if (FConnection == nullptr) return;
  SSLCALL(fSSL_free, void (*)(void*))(FConnection);
  FConnection = nullptr;
}

// Gathers the verification result before freeing the connection, which holds it. A code of 0 means
// that verification reported no error, so the certificate text is added only for other values.
void TNXVioTcpSSL::HandshakeFailed(int Result, int Error) {
  AnsiString message = "SSL_do_handshake = " + std::to_string(Result) + "\r\nSSL_get_error(..., r2) = " +
                       std::to_string(Error) + "\r\nr2 = " + std::to_string(Result);
  const long verify = SSLCALL(fSSL_get_verify_result, long (*)(const void*))(FConnection);
  if (verify != 0) {
    const char* text = SSLCALL(fX509_verify_cert_error_string, const char* (*)(long))(verify);
    message += "\r\nServer certificate not accepted: " + AnsiString(text ? text : "") + " (" +
               std::to_string(verify) + ")";
  }
  FreeConnection();
  throw Exception(message);
}

// Needs an open socket and a transport that is not yet secure. If the handshake fails, the
// connection object is freed and FSecure stays false, but this method leaves the socket open.
void TNXVioTcpSSL::SetIsSecure(bool Value) {
  if (!Value || FSecure) AssertionFailed("NXVioTcpSSL", __LINE__);
  const int s = GetSocket();
  if (s == -1) AssertionFailed("NXVioTcpSSL", __LINE__);
  CreateContext();
  FConnection = SSLCALL(fSSL_new, void* (*)(void*))(FContext);
  if (FConnection == nullptr) AssertionFailed("NXVioTcpSSL", __LINE__);
  try {
    SSLCALL(fSSL_clear, int (*)(void*))(FConnection);
    if (SSLCALL(fSSL_set_fd, int (*)(void*, int))(FConnection, s) != 1) AssertionFailed("NXVioTcpSSL", __LINE__);
    // The name the certificate must carry, and the name the server is told
    // (an address is checked as such and never sent as a name).
    if (IsAddress(FHost)) {
      // The parameter object belongs to the connection and must not be freed here. Setting the
      // address makes the handshake compare it with the certificate's IP entries instead of its
      // names.
      void* param = SSLCALL(fSSL_get0_param, void* (*)(void*))(FConnection);
      if (param == nullptr ||
          SSLCALL(fX509_VERIFY_PARAM_set1_ip_asc, int (*)(void*, const char*))(param, FHost.c_str()) != 1)
        AssertionFailed("NXVioTcpSSL", __LINE__);
    } else {
      if (SSLCALL(fSSL_set1_host, int (*)(void*, const char*))(FConnection, FHost.c_str()) != 1)
        AssertionFailed("NXVioTcpSSL", __LINE__);
      // SSL_set_tlsext_host_name is only a macro in OpenSSL's headers, so there is no symbol to
      // bind; this is the SSL_ctrl call it stands for.
      SSLCALL(fSSL_ctrl, long (*)(void*, int, long, void*))(FConnection, SSL_CTRL_SET_TLSEXT_HOSTNAME_,
                                                           TLSEXT_NAMETYPE_host_name_,
                                                           const_cast<char*>(FHost.c_str()));
    }
    // SSL_do_handshake needs to know its side; this selects the client role.
    SSLCALL(fSSL_set_connect_state, void (*)(void*))(FConnection);
    int r, e;
    {
      TNoSigPipe noSigPipe;
      r = SSLCALL(fSSL_do_handshake, int (*)(void*))(FConnection);
      // The error has to be asked for on the same thread directly after the call it explains, with
      // no other OpenSSL call between them.
      e = SSLCALL(fSSL_get_error, int (*)(const void*, int))(FConnection, r);
    }
    if (r != 1) HandshakeFailed(r, e);
  } catch (...) {
    // Does nothing after HandshakeFailed, which has already freed the connection; it serves the
    // other exceptions of this block.
    FreeConnection();
    throw;
  }
  // Set last, because this flag is what sends reads and writes through TLS.
  FSecure = true;
}

void TNXVioTcpSSL::Close() {
  if (FConnection != nullptr) {
    if (FSecure && GetSocket() != -1) {
      // The close notification, without waiting for the peer's.
      TNoSigPipe noSigPipe;
      // Must run while the socket is still open, hence before the base Close. It is skipped for a
      // connection whose handshake never completed.
      SSLCALL(fSSL_shutdown, int (*)(void*))(FConnection);
    }
    FreeConnection();
  }
  FSecure = false;
  TNXVioTcp::Close();
}

int32_t TNXVioTcpSSL::ReadNoWait(TBytes& Buffer, int32_t Offset, int32_t Count) {
  if (!FSecure) return TNXVioTcp::ReadNoWait(Buffer, Offset, Count);
  return Transfer(false, Buffer.data(), Buffer.size(), Offset, Count);
}

int32_t TNXVioTcpSSL::ReadNoWaitInto(uint8_t* Data, int32_t Count) {
  if (!FSecure) return TNXVioTcp::ReadNoWaitInto(Data, Count);
  return Transfer(false, Data, static_cast<size_t>(Count), 0, Count);
}

int32_t TNXVioTcpSSL::ReadAvailableInto(uint8_t* Data, int32_t Count) {
  // The base would read the socket directly and deliver encrypted bytes, so under TLS the answer
  // is -1.
  return FSecure ? -1 : TNXVioTcp::ReadAvailableInto(Data, Count);
}

int32_t TNXVioTcpSSL::WritePair(const uint8_t* First, int32_t FirstCount, const uint8_t* Second,
                                int32_t SecondCount) {
  return FSecure ? -1 : TNXVioTcp::WritePair(First, FirstCount, Second, SecondCount);
}

int32_t TNXVioTcpSSL::WaitForBytes(int32_t Bytes, int32_t Timeout) {
  // Bytes counted on the socket are encrypted records and say nothing about how much plain data
  // they will yield.
  return FSecure ? -1 : TNXVioTcp::WaitForBytes(Bytes, Timeout);
}

int32_t TNXVioTcpSSL::WriteNoWait(const TBytes& Buffer, int32_t Offset, int32_t Count) {
  if (!FSecure) return TNXVioTcp::WriteNoWait(Buffer, Offset, Count);
  // The const_cast only fits the shared signature; Transfer does not modify the data when writing.
  return Transfer(true, const_cast<uint8_t*>(Buffer.data()), Buffer.size(), Offset, Count);
}

int32_t TNXVioTcpSSL::Transfer(bool Write, uint8_t* Data, size_t Size, int32_t Offset, int32_t Count) {
  TSocketUse use(*this);
  const int s = use.Handle();
  if (s == -1) throw SocketException(SSocketNotConnected, 0);
  CheckRange(Size, Offset, Count);
  // Clearing first lets the caller tell the two zero results of a read apart: without an error the
  // peer closed the TLS stream, with one the read failed.
  ClearLastError();
  if (Count == 0) return 0;
  if (!Write) MarkReceiveLowWater(s, 1);  // the library reads blocking
  const int wanted = Write ? SSL_ERROR_WANT_WRITE_ : SSL_ERROR_WANT_READ_;
  int e = 0;
  // A retry repeats the call with the same pointer and count, as OpenSSL requires for an
  // unfinished write. If all ten attempts want to go on, e still equals wanted and the error reads
  // "no progress".
  for (int attempt = 0; attempt < 10; ++attempt) {
    const int64_t deadline = FDeadline.load();
    // Bytes already decrypted are invisible to a wait on the socket. If a record of 100 bytes
    // arrived and 4 were read, 96 are pending while the socket may stay silent, so waiting would
    // time out with data at hand. A deadline of 0 means no limit.
    if (!Write && deadline != 0 && SSLCALL(fSSL_pending, int (*)(const void*))(FConnection) == 0 &&
        !WaitForSocketUntil(s, false, deadline)) {
      SetLastError(Utf8ToWide(Format(SReadFailed, {AnsiString("timed out")})), ETIMEDOUT);
      return 0;
    }
    int r;
    {
      TNoSigPipe noSigPipe;
      r = Write ? SSLCALL(fSSL_write, int (*)(void*, const void*, int))(FConnection, Data + Offset, Count)
                : SSLCALL(fSSL_read, int (*)(void*, void*, int))(FConnection, Data + Offset, Count);
      e = r > 0 ? 0 : SSLCALL(fSSL_get_error, int (*)(const void*, int))(FConnection, r);
    }
    // The result may be less than Count; a read returns what is at hand.
    if (r > 0) return r;
    if (e != wanted) break;
  }
  // The peer's close notification ends a read; anything else fails.
  if (Write || e != SSL_ERROR_ZERO_RETURN_) {
    const char* what = e == SSL_ERROR_SYSCALL_ ? "connection lost"
                       : e == SSL_ERROR_SSL_   ? "protocol error"
                       : e == wanted           ? "no progress"
                                               : "TLS error";
    SetLastError(Utf8ToWide(Format(Write ? SWriteFailed : SReadFailed, {AnsiString(what)})), e);
  }
  return 0;
}

int32_t TNXVioTcpSSL::GetAvailable() {
  // The 1 only signals that decrypted data is waiting; it is not the number of bytes. Otherwise
  // the base answers from its own view of the socket.
  if (FSecure && SSLCALL(fSSL_pending, int (*)(const void*))(FConnection) > 0) return 1;
  return TNXVioTcp::GetAvailable();
}

void* TNXVioTcpSSL::GetPeerCertificate() {
  if (!FSecure || FConnection == nullptr) throw EAssertionFailed(" SSL_get_peer_certificate failure");
  // OpenSSL adds a reference for the caller, so the certificate outlives this connection and leaks
  // unless it is passed to FreePeerCertificate.
  return SSLCALL(fSSL_get_peer_certificate, void* (*)(const void*))(FConnection);
}

void TNXVioTcpSSL::FreePeerCertificate(void* Certificate) {
  if (Certificate != nullptr) SSLCALL(fX509_free, void (*)(void*))(Certificate);
}

#undef SSLCALL

}  // namespace ombrix

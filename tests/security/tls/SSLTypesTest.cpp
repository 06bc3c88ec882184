// The shared TLS vocabulary: code tables, version and compression helpers,
// asynchronous results, session records and the finite-field groups (checked
// against openssl's built-in groups).
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "TlsCodecTestUtil.h"
#include "security/crypto/QbErrors.h"
#include "security/tls/QbSSLTypes.h"

namespace ombrix {
namespace {

using test::CodeOf;

using P = TQbSSLProtocol;

TEST(SSLTypes, MaxSupportedProtocolTable) {
  // Each row asks for the highest member of the set that is not above the requested version. With
  // TLS 1.0 and 1.3 enabled and 1.2 requested, 1.3 is too high and 1.2 is not in the set, so 1.0
  // is chosen. Where ok is false, expected is only a filler and is not compared.
  struct Case {
    TQbSSLProtocols set;
    P requested;
    bool ok;
    P expected;
  } cases[] = {
      {{P::spTls1, P::spTls11}, P::spTls12, true, P::spTls11},
      {{P::spTls12}, P::spTls11, false, P::spSsl3},
      {{P::spSsl3}, P::spTls1, true, P::spSsl3},
      {{P::spTls12, P::spTls13}, P::spTls13, true, P::spTls13},
      {{P::spTls1, P::spTls13}, P::spTls12, true, P::spTls1},
      {{}, P::spTls13, false, P::spSsl3},
  };
  for (const Case& c : cases) {
    P got = P::spSsl3;
    EXPECT_EQ(TQbSSLVersionHelper::CheckMaxSupportedProtocol(c.set, c.requested, got), c.ok)
        << int(c.set.AsBits()) << " " << int(c.requested);
    if (c.ok) {
      EXPECT_EQ(got, c.expected) << int(c.set.AsBits());
      EXPECT_EQ(TQbSSLVersionHelper::GetMaxSupportedProtocol(c.set, c.requested), c.expected);
    } else {
      // The same search in its throwing form: where the checking form returns false, this one
      // raises an error.
      EXPECT_EQ(CodeOf([&] { TQbSSLVersionHelper::GetMaxSupportedProtocol(c.set, c.requested); }),
                TQbErrorCode::seNotAgreeOnProtocol);
    }
  }
}

TEST(SSLTypes, VersionBytesAndMinMax) {
  struct Case {
    uint8_t major, minor;
    P protocol;
  } cases[] = {{3, 4, P::spTls12}, {3, 3, P::spTls12}, {3, 2, P::spTls11}, {3, 1, P::spTls1},
               {3, 0, P::spSsl3},  {2, 0, P::spSsl3},  {4, 0, P::spTls12}};
  // Versions outside the known range are clamped, not refused: 3.4 and 4.0 give TLS 1.2, 2.0 gives
  // SSL 3. TLS 1.3 cannot come out of these bytes.
  for (const Case& c : cases) EXPECT_EQ(TQbSSLVersionHelper::GetProtocol({c.major, c.minor}), c.protocol);
  EXPECT_EQ(TQbSSLVersionHelper::GetVersion(P::spSsl3), (TQbSSLVersionRec{3, 0}));
  EXPECT_EQ(TQbSSLVersionHelper::GetVersion(P::spTls11), (TQbSSLVersionRec{3, 2}));
  // TLS 1.3 keeps the version bytes of TLS 1.2 on the wire, so converting to bytes and back turns
  // spTls13 into spTls12.
  EXPECT_EQ(TQbSSLVersionHelper::GetVersion(P::spTls13), (TQbSSLVersionRec{3, 3}));
  EXPECT_EQ(TQbSSLVersionHelper::GetMinProtocol({P::spTls11, P::spTls13}), P::spTls11);
  EXPECT_EQ(TQbSSLVersionHelper::GetMaxProtocol({P::spTls11, P::spTls13}), P::spTls13);
  // An empty set gives spSsl3 as well, so the result alone does not tell an empty set from one
  // that holds SSL 3.
  EXPECT_EQ(TQbSSLVersionHelper::GetMinProtocol({}), P::spSsl3);
  EXPECT_EQ(TQbSSLVersionHelper::GetMaxProtocol({}), P::spSsl3);
}

TEST(SSLTypes, CompressionHelper) {
  EXPECT_EQ(TQbCompressionHelper::CompressionToBuf(TQbCompression::csNone), TBytes({0}));
  EXPECT_EQ(TQbCompressionHelper::CompressionToBuf(TQbCompression::csAllowed), TBytes({0, 1}));
  // Allowed and required write the same list, so the difference is lost on the wire; reading code
  // 1 back gives csRequired.
  EXPECT_EQ(TQbCompressionHelper::CompressionToBuf(TQbCompression::csRequired), TBytes({0, 1}));
  EXPECT_EQ(TQbCompressionHelper::ToCompression(0), TQbCompression::csNone);
  EXPECT_EQ(TQbCompressionHelper::ToCompression(1), TQbCompression::csRequired);
  EXPECT_EQ(CodeOf([] { TQbCompressionHelper::ToCompression(2); }), TQbErrorCode::seInvalidCompressionAlgorithm);
}

TEST(SSLTypes, ContentAndHandshakeLookUps) {
  // Every wire code of the tables maps back to its value; the gaps do not.
  for (int i = 0; i < QbHandshakeTypeCount; ++i)
    EXPECT_EQ(TQbLayersHelper::FindHandshakeType(HANDSHAKE_TYPE_CODES[size_t(i)]), TQbHandshakeType(i)) << i;
  // Counting over all 256 codes shows that no code outside the table is recognised. The expected
  // count is one short of the table because htNothing is the answer for not found.
  int known = 0;
  for (int code = 0; code < 256; ++code)
    if (TQbLayersHelper::FindHandshakeType(uint8_t(code)) != TQbHandshakeType::htNothing) ++known;
  EXPECT_EQ(known, QbHandshakeTypeCount - 1);
  EXPECT_EQ(TQbLayersHelper::FindHandshakeType(3), TQbHandshakeType::htNothing);
  EXPECT_EQ(TQbLayersHelper::FindHandshakeType(20), TQbHandshakeType::htFinished);
  EXPECT_EQ(TQbLayersHelper::FindContentType(22), TQbContentType::ctHandshake);
  EXPECT_EQ(TQbLayersHelper::FindContentType(25), TQbContentType::ctUnknown);
  EXPECT_EQ(TQbLayersHelper::FindContentType(0), TQbContentType::ctUnknown);
  EXPECT_EQ(ALERT_DESCRIPTION_CODES[size_t(TQbAlertDescription::adDecodeError)], 50);
  EXPECT_EQ(ALERT_DESCRIPTION_CODES[size_t(TQbAlertDescription::adNoApplicationProtocol)], 120);
  EXPECT_EQ(SIGNATURE_SCHEME_CODES[size_t(TQbSSLSignatureScheme::ssEd25519)], 0x0807);
  // The length is passed explicitly: 7 letters and the byte 1 make the 8 bytes compared.
  EXPECT_EQ(std::string(TLS12Protection.begin(), TLS12Protection.end()), std::string("DOWNGRD\x01", 8));
  EXPECT_EQ(HelloRetryRequestId[0], 0xCF);
  EXPECT_EQ(HelloRetryRequestId[31], 0x9C);
}

TEST(SSLTypes, AsyncResultCompletesOnceAndReleasesTheLockAroundTheCallback) {
  // A recursive mutex lets its owner lock it again, so a try_lock on the notifying thread would
  // succeed either way. That is why each check runs on a thread of its own.
  std::recursive_mutex lock;
  int calls = 0;
  bool lockFreeInCallback = false;
  std::thread::id owner;
  auto result = TQbAsyncResult::Create(
      [&](IQbAsyncResult* r) {
        ++calls;
        EXPECT_TRUE(r->IsCompleted());
        // Another thread can take the lock only when Notify released it.
        std::thread t([&] {
          lockFreeInCallback = lock.try_lock();
          if (lockFreeInCallback) lock.unlock();
        });
        // Joined inside the callback, so the attempt is over before Notify goes on to take the
        // lock back.
        t.join();
      },
      nullptr, &lock);
  // Asked for before completion, so that Notify has to signal a handle somebody may already be
  // waiting on.
  TEvent* early = result->AsyncWaitHandle();
  EXPECT_EQ(early->WaitFor(0), TWaitResult::wrTimeout);
  // Notify is called with the lock held: it gives the lock up for the callback and takes it back
  // before returning.
  lock.lock();
  const Exception first("first");
  result->Notify(&first);
  const Exception second("second");
  result->Notify(&second);  // no second callback, the error stays the first
  // Notify returned with the lock held again: another thread cannot take it.
  bool takenWhileHeld = true;
  std::thread t([&] {
    takenWhileHeld = lock.try_lock();
    if (takenWhileHeld) lock.unlock();
  });
  t.join();
  lock.unlock();
  EXPECT_FALSE(takenWhileHeld);
  EXPECT_TRUE(lockFreeInCallback);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(early->WaitFor(0), TWaitResult::wrSignaled);
  try {
    // The stored error surfaces here, not in Notify. Raising it also clears it, as the second call
    // below shows.
    result->RaiseLastError();
    FAIL() << "no error raised";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "first");
  }
  EXPECT_NO_THROW(result->RaiseLastError());  // raised once only
  // A handle asked for after completion is signalled at once.
  auto done = TQbAsyncResult::Create(nullptr, nullptr, nullptr);
  // A null error means success; the callback and the lock are optional too.
  done->Notify(nullptr);
  EXPECT_EQ(done->AsyncWaitHandle()->WaitFor(0), TWaitResult::wrSignaled);
}

TEST(SSLTypes, AsyncResultRetakesTheLockWhenTheCallbackRaises) {
  std::recursive_mutex lock;
  auto result = TQbAsyncResult::Create([](IQbAsyncResult*) { throw Exception("callback"); }, nullptr, &lock);
  lock.lock();
  // The callback's exception passes through Notify to its caller, and the lock must be taken back
  // on that path as well, since the caller will unlock it.
  EXPECT_THROW(result->Notify(nullptr), Exception);
  // Starts as true, so the false expected below can only come from the failed try_lock.
  bool taken = true;
  std::thread t([&] {
    taken = lock.try_lock();
    if (taken) lock.unlock();
  });
  t.join();
  lock.unlock();
  EXPECT_FALSE(taken);
  // The result counts as completed although its callback failed.
  EXPECT_TRUE(result->IsCompleted());
}

TEST(SSLTypes, SessionInfoWipesTheMasterSecretAndCopiesDeeply) {
  TQbSSLSessionInfo info;
  info.SetInitialized(true);
  info.SetMasterSecret(TBytes(48, 0xAB));
  info.ExtendedMasterSecret = true;
  info.CipherAlgorithm = TQbSSLCipherAlgorithm::caAES_128_GCM_SHA256;
  auto ticket = std::make_unique<TQbNewSessionTicket>();
  ticket->Ticket = {1, 2, 3};
  ticket->AgeAdd = 77;
  info.Tickets.Add(std::move(ticket));

  TQbSSLSessionInfo copy;
  copy.Assign(info);
  EXPECT_TRUE(copy.Initialized());
  EXPECT_EQ(copy.MasterSecret(), TBytes(48, 0xAB));
  // Different addresses prove separate storage; with a shared buffer, wiping the original would
  // also destroy the copy's secret.
  EXPECT_NE(copy.MasterSecret().data(), info.MasterSecret().data());
  ASSERT_EQ(copy.Tickets.Count(), 1);
  // The list owns its tickets, so Assign has to create new ticket objects rather than copy the
  // pointers.
  EXPECT_NE(copy.Tickets[0], info.Tickets[0]);
  EXPECT_EQ(copy.Tickets[0]->AgeAdd, 77u);
  EXPECT_EQ(copy.CipherAlgorithm, TQbSSLCipherAlgorithm::caAES_128_GCM_SHA256);

  // The wipe overwrites the very bytes the secret lived in before releasing them.
  const uint8_t* bytes = info.MasterSecret().data();
  const size_t size = info.MasterSecret().size();
  // Clearing the flag is what triggers the wipe; the secret, the extended master secret flag and
  // the tickets all go with it.
  info.SetInitialized(false);
  EXPECT_TRUE(info.MasterSecret().empty());
  EXPECT_EQ(info.MasterSecret().capacity(), size);  // clear keeps the storage: readable below
  for (size_t i = 0; i < size; ++i) ASSERT_EQ(bytes[i], 0) << i;
  EXPECT_FALSE(info.ExtendedMasterSecret);
  EXPECT_EQ(info.Tickets.Count(), 0);
  // The copy keeps its ticket after the original dropped its own.
  EXPECT_EQ(copy.Tickets.Count(), 1);
}

// The groups' primes agree with openssl's built-in ffdhe groups.
TEST(SSLTypes, FiniteFieldPrimesMatchOpenSSL) {
  // The order must follow TQbFiniteFieldGroupType, since the loop index is cast to that type.
  const char* names[] = {"ffdhe2048", "ffdhe3072", "ffdhe4096", "ffdhe6144", "ffdhe8192"};
  for (int i = 0; i < 5; ++i) {
    // Generates the group's parameters and prints their ASN.1 structure as text. Error output is
    // discarded, so a missing openssl or an unknown group shows up as a failed search for INTEGER
    // below.
    const std::string cmd = std::string("openssl genpkey -genparam -algorithm DH -pkeyopt group:") + names[i] +
                            " 2>/dev/null | openssl asn1parse 2>/dev/null";
    FILE* f = popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
    // "    4:d=1  hl=4 l= 257 prim: INTEGER           :FFFFFFFF..."
    const size_t integer = out.find("INTEGER");
    ASSERT_NE(integer, std::string::npos) << names[i] << out;
    // The search starts at INTEGER because the line has an earlier colon, after the offset. The
    // first INTEGER is the prime; the generator follows it.
    const size_t colon = out.find(':', integer);
    ASSERT_NE(colon, std::string::npos);
    // Takes the run of upper-case hex digits after the colon; the line end stops it.
    const std::string hex = out.substr(colon + 1, out.find_first_not_of("0123456789ABCDEF", colon + 1) - colon - 1);
    const TBigInteger& p = FFDHE_PRIME(TQbFiniteFieldGroupType(i));
    // Compared as text, so ToString must give upper-case digits without leading zeros.
    EXPECT_EQ(p.ToString(16), hex) << names[i];
    // The sizes come out as 2048, 3072, 4096, 6144 and 8192 bits.
    EXPECT_EQ(p.BitCount(), 2048 + (i == 0 ? 0 : i == 1 ? 1024 : i == 2 ? 2048 : i == 3 ? 4096 : 6144));
  }
  EXPECT_EQ(FFDHE_G().ToString(10), "2");
}

TEST(SSLTypes, SetsAreBitMasks) {
  TQbSSLProtocols s{P::spTls1, P::spTls12};
  // An enum value is its bit number: spTls1 is bit 1 and spTls12 is bit 3, so 2 + 8 = 0x0A.
  // Reordering the enum would change these masks.
  EXPECT_EQ(s.AsBits(), 0x0A);
  s.Exclude(P::spTls1);
  s.Include(P::spTls13);
  // Dropping bit 1 and adding bit 4 for spTls13 leaves 8 + 16 = 0x18.
  EXPECT_EQ(s.AsBits(), 0x18);
  TQbKExNamedGroupTypes g{TQbKExNamedGroupType::kex_ffDHE8192};
  // Bit 30 is in use here, so the mask of this set needs at least 31 bits.
  EXPECT_EQ(g.AsBits(), 1u << 30);
}

}  // namespace
}  // namespace ombrix

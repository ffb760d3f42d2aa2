// The platform-free parts of the TLS layer: reading a certificate's names,
// telling address literals from names, and reading a CA file.

#include "net/tls.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "net/tls_error.h"

namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values) bytes += static_cast<char>(v);
  return bytes;
}

// A subjectAltName of "DNS:localhost" and the XMPP address "localhost", as
// the openssl command writes it.
const std::string kDns = Bytes({0x82, 9}) + "localhost";
const std::string kXmpp =
    Bytes({0xA0, 0x17, 0x06, 0x08, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x08, 0x05, 0xA0, 0x0B, 0x0C, 9}) + "localhost";
const std::string kBoth = Bytes({0x30, 0x24}) + kDns + kXmpp;

TEST(SubjectAltName, ReadsDnsNamesAndXmppAddresses) {
  TPeerCertificate c;
  EXPECT_TRUE(ReadSubjectAltName(kBoth, c));
  EXPECT_EQ(c.DnsNames, std::vector<std::string>{"localhost"});
  EXPECT_EQ(c.XmppAddrs, std::vector<std::string>{"localhost"});
  // A length in long form, and names of other kinds, which are passed over.
  TPeerCertificate d;
  const std::string email = Bytes({0x81, 3}) + "a@b";
  EXPECT_TRUE(ReadSubjectAltName(Bytes({0x30, 0x81, 0x10}) + email + kDns.substr(0, 2) + "localhost", d));
  EXPECT_EQ(d.DnsNames, std::vector<std::string>{"localhost"});
}

TEST(SubjectAltName, MalformedIsRefusedWithoutReadingPastTheEnd) {
  for (std::size_t cut = 0; cut < kBoth.size(); ++cut) {
    TPeerCertificate c;
    EXPECT_FALSE(ReadSubjectAltName(kBoth.substr(0, cut), c)) << cut;
  }
  for (const std::string& bad : {Bytes({0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF}), Bytes({0x30, 0x80}), Bytes({0x31, 0x00}),
                                 Bytes({0x30, 0x02, 0x82, 0x05})}) {
    TPeerCertificate c;
    EXPECT_FALSE(ReadSubjectAltName(bad, c));
  }
}

TEST(Tls, AddressLiteralsAreNoServerNames) {
  for (const char* literal : {"127.0.0.1", "::1", "[2001:db8::1]", "10"}) EXPECT_TRUE(IsAddressLiteral(literal));
  for (const char* name : {"localhost", "xmpp.example.org", "1.example", ""}) EXPECT_FALSE(IsAddressLiteral(name));
}

TEST(Tls, ServerNameIsSentLowerCaseWithoutTrailingDot) {
  EXPECT_EQ(SniName("XMPP.Example.ORG."), "xmpp.example.org");
  EXPECT_EQ(SniName("localhost"), "localhost");
  EXPECT_EQ(SniName("[::1]"), "");
  EXPECT_EQ(SniName("127.0.0.1"), "");
  EXPECT_EQ(SniName("ch\xC3\x84t.example"), "ch\xC3\x84t.example");  // only ASCII letters change
}

class CaFileTest : public testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove(Path); }
  std::string Write(const std::string& text) {
    std::ofstream(Path, std::ios::binary) << text;
    return Path;
  }
  std::string Path = (std::filesystem::temp_directory_path() / "tolvane-ca-test.pem").string();
};

TEST_F(CaFileTest, CertificateBlocksAmongOtherText) {
  const std::string a = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----";
  const std::string b = "-----BEGIN CERTIFICATE-----\r\nBBBB\r\n-----END CERTIFICATE-----";
  const std::string key = "-----BEGIN PRIVATE KEY-----\nKKKK\n-----END PRIVATE KEY-----\n";
  EXPECT_EQ(ReadCaCertificates(Write("# roots\n" + a + "\n" + key + b + "\n-----BEGIN CERTIFICATE-----\nCC")),
            (std::vector<std::string>{a, b}));
}

TEST_F(CaFileTest, WithoutACertificateItIsRefused) {
  Write("-----BEGIN PRIVATE KEY-----\nKKKK\n-----END PRIVATE KEY-----\n");
  try {
    ReadCaCertificates(Path);
    ADD_FAILURE();
  } catch (const ETlsError& e) {
    EXPECT_EQ(e.Code, tlsErrCaEmpty);
    EXPECT_EQ(e.Message(), "CA file " + Path + " holds no PEM certificate");
  }
}

// A folder gets the same reason on every platform.
TEST_F(CaFileTest, AFolderIsRefused) {
  const std::string folder = std::filesystem::temp_directory_path().string();
  try {
    ReadCaCertificates(folder);
    ADD_FAILURE();
  } catch (const ETlsError& e) {
    EXPECT_EQ(e.Message(), "Cannot read CA file " + folder + ". It is not a regular file");
  }
}

// A bundle of a few MiB is read; one above 16 MiB is refused.
TEST_F(CaFileTest, TheLimitIs16MiB) {
  const std::string a = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----";
  EXPECT_EQ(ReadCaCertificates(Write(std::string(2 << 20, '#') + "\n" + a)), std::vector<std::string>{a});
  Write(std::string((16 << 20) + 1, 'x'));
  try {
    ReadCaCertificates(Path);
    ADD_FAILURE();
  } catch (const ETlsError& e) {
    EXPECT_EQ(e.Message(), "Cannot read CA file " + Path + ". It is larger than 16 MiB");
  }
}

}  // namespace

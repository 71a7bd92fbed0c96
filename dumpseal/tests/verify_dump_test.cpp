/*
 * Tests verifyDumpFile on dumps sealed by signDumpFile, with the data spread over volumes by
 * makeVolumes. Each test signs data_ with the fixture key pair, may alter a volume, and compares
 * the exception text from failureText (kind and message) with the expected one; "<no exception>"
 * means the dump verified. The tampering table fixes which check fires first for each kind of
 * damage, so reordering checks in the verifier changes these texts.
 */
#include "dumpseal/dumpseal_lib/verify_dump.h"

#include <gtest/gtest.h>

#include <functional>

#include "dump_fixture.h"
#include "dumpseal/dumpseal_lib/base64.h"
#include "dumpseal/dumpseal_lib/sign_dump.h"

namespace {

using dumpseal_test::appendFile;
using dumpseal_test::failureText;
using dumpseal_test::readFile;
using dumpseal_test::writeFile;

class VerifyDump : public dumpseal_test::DumpTest {
protected:
    // Splits data_ at the given sizes and seals the result. The cases below rely on a split of n
    // sizes giving n + 1 volumes, with the block in the last one.
    tovix::DumpVolumes signedDump(const std::vector<size_t>& split) {
        tovix::DumpVolumes volumes = makeVolumes(data_, split);
        tovix::signDumpFile(volumes, privatePem_, publicPem_);
        return volumes;
    }
    std::string verify(const tovix::DumpVolumes& volumes) {
        return failureText([&] { tovix::verifyDumpFile(volumes, publicPem_); });
    }
    // Replaces the first `from` in the file by `to`.
    static void edit(const std::string& file, const std::string& from, const std::string& to) {
        std::string text = readFile(file);
        const size_t at = text.find(from);
        // An ASSERT inside a helper returns only from edit, so the calling test goes on with the
        // file unchanged.
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
        writeFile(file, text);
    }
};

TEST_F(VerifyDump, SignedDumpsVerify) {
    const std::vector<std::vector<size_t>> splits = {{}, {10, 0, 4000}, {5000}};
    for (const auto& split : splits) {
        SCOPED_TRACE(testing::PrintToString(split));
        EXPECT_EQ(verify(signedDump(split)), "<no exception>");
    }

    // Signed twice: the last block decides, and it covers the first.
    tovix::DumpVolumes twice = signedDump({});
    tovix::signDumpFile(twice, privatePem_, publicPem_);
    EXPECT_EQ(verify(twice), "<no exception>");

    // White space after the block is accepted.
    tovix::DumpVolumes spaced = signedDump({});
    appendFile(spaced.back(), "\r\n \t\n");
    EXPECT_EQ(verify(spaced), "<no exception>");
}

TEST_F(VerifyDump, TamperedDumpsFail) {
    const std::string otherPrivate = dumpseal_test::fixture("key2_private.pem");
    const std::string otherPublic = dumpseal_test::fixture("key2_public.pem");
    // XOR with 1 flips the low bit, so the byte always differs from the signed one.
    auto flipByte = [](const std::string& file, size_t at) {
        std::string bytes = readFile(file);
        bytes[at] = static_cast<char>(bytes[at] ^ 1);
        writeFile(file, bytes);
    };
    // Re-encodes the stored digest truncated or zero-padded to `bytes` bytes, keeping its leading
    // bytes. A digest of the wrong length must then fail as a wrong digest, not as a decoding or
    // parse error.
    auto badDigest = [this](const std::string& file, size_t bytes) {
        const std::string digest = element(readFile(file), "DigestValue");
        const auto raw = base64Decode(digest);
        std::vector<unsigned char> changed(raw.begin(), raw.end());
        changed.resize(bytes, 0);
        std::copy(raw.begin(), raw.begin() + std::min(bytes, raw.size()), changed.begin());
        edit(file, digest, base64Encode(changed.data(), changed.size()));
    };
    struct Case {
        const char* what;
        std::vector<size_t> split;
        std::function<void(const tovix::DumpVolumes&)> tamper;
        std::string expected;
    };
    // In "last byte before the block", v[1] holds data_.size() - 100 data bytes, so index
    // data_.size() - 101 is its last data byte. In "volume dropped", emptying v[1] of three
    // volumes keeps the block, so the digest fails rather than the block search.
    const Case cases[] = {
        {"byte of the first volume",
         {100, 100},
         [&](auto& v) { flipByte(v[0], 0); },
         "VerifyError: Digest is wrong"},
        {"last byte before the block",
         {100},
         [&](auto& v) { flipByte(v[1], data_.size() - 101); },
         "VerifyError: Digest is wrong"},
        {"volume dropped",
         {100, 100},
         [&](auto& v) { writeFile(v[1], ""); },
         "VerifyError: Digest is wrong"},
        {"block from another key pair",
         {},
         [&](auto& v) {
             // Reseals unsigned data with the second pair. The block is well-formed, but
             // publicPem_ rejects its signature.
             writeFile(v[0], data_);
             tovix::signDumpFile(v, otherPrivate, otherPublic);
         },
         "VerifyError: Signature is wrong"},
        {"signed a second time with another key pair",
         {100},
         [&](auto& v) { tovix::signDumpFile(v, otherPrivate, otherPublic); },
         "VerifyError: Signature is wrong"},
        {"signature of other data",
         {},
         [&](auto& v) {
             // Splices in a genuine SignatureValue made over a different file. The digest still
             // matches, so only the signature check can fail.
             const std::string good = element(readFile(v[0]), "SignatureValue");
             writeFile(path("other"), "other");
             const std::string other = element(
                 tovix::signDumpFiles({path("other")}, privatePem_, publicPem_), "SignatureValue");
             edit(v[0], good, other);
         },
         "VerifyError: Signature is wrong"},
        {"DigestValue of 19 bytes",
         {},
         [&](auto& v) { badDigest(v[0], 19); },
         "VerifyError: Digest is wrong"},
        {"DigestValue of 21 bytes",
         {},
         [&](auto& v) { badDigest(v[0], 21); },
         "VerifyError: Digest is wrong"},
        {"missing Exponent",
         {},
         [&](auto& v) { edit(v[0], "<Exponent>MTAwMDE=</Exponent>", ""); },
         "WrongSignatureDataError: Requred XML element is absent: "
         "n:KeyInfo/n:RSAKeyValue/n:Exponent"},
        {"missing SignatureValue and Exponent",
         {},
         [&](auto& v) {
             // XML names are case-sensitive, so the renamed element no longer matches. The
             // expected text names SignatureValue, so it is looked up before the key's Exponent.
             edit(v[0], "<Exponent>MTAwMDE=</Exponent>", "");
             edit(v[0], "<SignatureValue>", "<Signaturevalue>");
             edit(v[0], "</SignatureValue>", "</Signaturevalue>");
         },
         "WrongSignatureDataError: Requred XML element is absent: n:SignatureValue"},
        {"elements outside the namespace",
         {},
         [&](auto& v) {
             // Changing the default namespace hides every element from the n: paths. The
             // DigestValue path is the first one reported missing.
             edit(v[0], " xmlns=\"http://www.w3.org/2000/09/xmldsig#\"", " xmlns=\"urn:x\"");
         },
         "WrongSignatureDataError: Requred XML element is absent: "
         "n:SignedInfo/n:Reference/n:DigestValue"},
        {"short SignatureValue",
         {},
         [&](auto& v) { edit(v[0], element(readFile(v[0]), "SignatureValue"), "AAAA"); },
         "VerifyError: Signature is wrong"},
        {"empty SignatureValue",
         {},
         [&](auto& v) { edit(v[0], element(readFile(v[0]), "SignatureValue"), ""); },
         "VerifyError: Cannot base64 decode signature"},
        {"text appended after the block",
         {},
         [&](auto& v) { appendFile(v[0], "x"); },
         "VerifyError: Dump has data after its signature block"},
        {"comment appended after the block",
         {},
         [&](auto& v) { appendFile(v[0], "<!-- note -->"); },
         "VerifyError: Dump has data after its signature block"},
        {"processing instruction appended",
         {},
         [&](auto& v) { appendFile(v[0], "\n<?pi data?>\n"); },
         "VerifyError: Dump has data after its signature block"},
        {"block pushed out of the window",
         {},
         [&](auto& v) { appendFile(v[0], std::string(2901, ' ') + "x"); },
         "VerifyError: Dump is not signed"},
        {"block cut short",
         {},
         [&](auto& v) { std::filesystem::resize_file(v[0], std::filesystem::file_size(v[0]) - 1); },
         "VerifyError: Dump has an incomplete signature block"},
        {"block cut in half",
         {},
         [&](auto& v) { std::filesystem::resize_file(v[0], data_.size() + 600); },
         "VerifyError: Dump has an incomplete signature block"},
        {"never signed",
         {},
         [&](auto& v) { writeFile(v[0], data_); },
         "VerifyError: Dump is not signed"},
        {"empty last volume",
         {100},
         [&](auto& v) { writeFile(v[1], ""); },
         "VerifyError: Dump is not signed"},
        {"block is no longer XML",
         {},
         [&](auto& v) { edit(v[0], "</SignedInfo>", "</Signedinfo>"); },
         "tError_ParseFile: The XML file - was not parsed successfully with the following "
         "errors:\n*"},
    };
    // Each case starts from a freshly signed dump, so damage never carries over. Per the cases
    // above, one stray byte, comment or processing instruction after the block counts as extra
    // data, 2901 spaces plus one byte move the block out of the searched tail, and cutting even
    // one byte inside the block makes it incomplete.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const tovix::DumpVolumes volumes = signedDump(c.split);
        c.tamper(volumes);
        const std::string actual = verify(volumes);
        // A trailing '*' makes the expected text a prefix; only the part before the star is
        // compared.
        if (c.expected.back() == '*') // the rest is the parser's own wording
            EXPECT_EQ(actual.substr(0, c.expected.size() - 1),
                      c.expected.substr(0, c.expected.size() - 1))
                << actual;
        else
            EXPECT_EQ(actual, c.expected);
    }
}

TEST_F(VerifyDump, OnlyTheStoredKeyDecides) {
    // Key values written inside the block play no part.
    const tovix::DumpVolumes volumes = signedDump({});
    // Both replacements are still base64 text, so the block parses and only the stated key values
    // differ.
    edit(volumes[0], "<Exponent>MTAwMDE=</Exponent>", "<Exponent>Mw==</Exponent>");
    edit(volumes[0], "<Modulus>Q0E0", "<Modulus>QUE0");
    EXPECT_EQ(verify(volumes), "<no exception>");
    EXPECT_EQ(failureText([&] {
                  tovix::verifyDumpFile(volumes, dumpseal_test::fixture("key2_public.pem"));
              }),
              "VerifyError: Signature is wrong");
    // A key file in SPKI form that verifies the dump is accepted just as publicPem_ is.
    EXPECT_EQ(failureText([&] {
                  tovix::verifyDumpFile(volumes, dumpseal_test::fixture("key1_public_spki.pem"));
              }),
              "<no exception>");
}

// A second DigestValue placed after the genuine one is ignored. Once the genuine element is
// removed, the inserted one is read and the digest check fails.
TEST_F(VerifyDump, FirstOfTwoDigestValuesDecides) {
    const tovix::DumpVolumes volumes = signedDump({});
    const std::string good = element(readFile(volumes[0]), "DigestValue");
    edit(volumes[0], "</DigestValue>",
         "</DigestValue>\n<DigestValue>AAAAAAAAAAAAAAAAAAAAAAAAAAA=</DigestValue>");
    EXPECT_EQ(verify(volumes), "<no exception>");
    edit(volumes[0], "<DigestValue>" + good + "</DigestValue>", "");
    EXPECT_EQ(verify(volumes), "VerifyError: Digest is wrong");
}

// With one volume the block starts right after the data, at data_.size(). It must equal a stored
// copy byte for byte, so signing the same data with the same key must reproduce it.
TEST_F(VerifyDump, BlockIsFoundAtItsOffset) {
    const tovix::DumpVolumes volumes = signedDump({});
    std::optional<uint64_t> offset;
    const std::string block = findSignatureBlock(volumes[0], offset);
    ASSERT_TRUE(offset);
    EXPECT_EQ(*offset, data_.size());
    EXPECT_EQ(block, dumpseal_test::fixture("dump.bin.signature"));

    // A missing or an empty file gives an empty string and resets offset, even though the previous
    // call had set it.
    EXPECT_EQ(findSignatureBlock(path("missing"), offset), "");
    EXPECT_FALSE(offset);
    writeFile(path("empty"), "");
    EXPECT_EQ(findSignatureBlock(path("empty"), offset), "");
    EXPECT_FALSE(offset);
}

// An empty list is refused, under the SignError kind, before any file is opened. A missing path
// and a directory each get a file error that names the path.
TEST_F(VerifyDump, BadVolumeListsFail) {
    EXPECT_EQ(verify({}), "SignError: No dump volume is given");
    EXPECT_EQ(verify({path("missing")}),
              "FileNotFoundError: File " + path("missing") + " not found");
    EXPECT_EQ(verify({dir_.string()}),
              "IsNotRegularFileError: " + dir_.string() + " is not regular file");
}

} // namespace

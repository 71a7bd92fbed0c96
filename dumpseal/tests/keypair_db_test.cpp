/*
 * Tests DbHelper as the store of the server key pair. The private and public PEMs sit in a
 * certificates row, and misc's bu_cert_id names that row. generateSign and ensureServerKeypair
 * create pairs through the store. The tests check that private key text never appears in log lines
 * or error text. They check that broken references count as having no pair, and that a replacement
 * failing at any step leaves the old pair as it was. Each failure must name its step and carry the
 * server's message.
 */
#include "dumpseal/dumpseal/db_helper.h"

#include <gtest/gtest.h>

#include "dumpseal/commons/error_kinds.h"
#include "dumpseal/dumpseal/key_commands.h"
#include "dumpseal/dumpseal_lib/rsa_keys.h"
#include "keypair_db_fixture.h"
#include "runtime/text.h"
#include "tests/harness/capturing_log.h"

namespace {

using dumpseal_test::failureText;

class KeypairStorage : public dumpseal_test::KeypairDbTest {
protected:
    // Lines of the private key's body: none may reach a log or an error text.
    static std::vector<std::string> keyLines(const std::string& pem) {
        std::vector<std::string> lines;
        std::istringstream in(pem);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("-----", 0) != 0)
                lines.push_back(line);
        return lines;
    }
    // Uses the first 16 characters of each body line as a probe; a match for any line counts as
    // leaked key bytes.
    static bool holdsKeyBytes(const std::string& text, const std::string& pem) {
        for (const auto& line : keyLines(pem))
            if (text.find(line.substr(0, 16)) != std::string::npos)
                return true;
        return false;
    }

    tovix::DbHelper store_;
};

TEST_F(KeypairStorage, GenerateStoresThenReplacesThePairWithoutLoggingThePrivateKey) {
    // Collects the log lines written during the test, so they can be checked at the end.
    tovix::test::CapturingLogHandler log;
    // With empty tables, reading the pair throws CertificateNotFoundError.
    EXPECT_EQ(failureText([&] { store_.getServerCertificate(); }),
              "CertificateNotFoundError: Backup sign certificate is not found in database");

    tovix::generateSign(store_);
    EXPECT_EQ(certificateCount(), "1");
    const std::string firstId = certId();
    const tovix::Keypair first = store_.getServerCertificate();
    EXPECT_EQ(column("pvt_key"), first.first);
    EXPECT_EQ(column("cert"), first.second);
    EXPECT_EQ(column("name"), "Backup sign certificate");
    // CONCAT returns NULL if any part is NULL, so "" means all four unused columns hold empty
    // strings.
    EXPECT_EQ(column("CONCAT(csr, cert_file, ca_cert, ca_file)"), "");
    EXPECT_TRUE(loadPrivateKey(first.first));
    // The public key file holds a header, a blank line, the public PEM and a newline.
    EXPECT_EQ(publicKeyFile(),
              "Public key which may be used to verify dumps made from this host\n\n" +
                  first.second + "\n");

    // A second generation replaces the pair: there is still one row, it has a new id, and the file
    // shows the new public key.
    tovix::generateSign(store_);
    EXPECT_EQ(certificateCount(), "1");
    EXPECT_NE(certId(), firstId);
    const tovix::Keypair second = store_.getServerCertificate();
    EXPECT_NE(second, first);
    EXPECT_EQ(publicKeyFile(),
              "Public key which may be used to verify dumps made from this host\n\n" +
                  second.second + "\n");
    // The certificate text is the private PEM, a blank line, then the public PEM.
    EXPECT_EQ(getCertificateText(store_), second.first + "\n\n" + second.second);

    // The insert is logged with the private key masked; the public key stays readable.
    bool insertLogged = false;
    for (const std::wstring& text : log.texts()) {
        // Log texts are wide strings, converted to UTF-8 here for matching.
        const std::string line = cstr(text, CP_UTF8);
        EXPECT_FALSE(holdsKeyBytes(line, first.first) || holdsKeyBytes(line, second.first)) << line;
        // In the INSERT log line the private key value is replaced by '*', while csr stays '' and
        // the public key is shown in clear.
        if (line.rfind("SQL: INSERT INTO certificates(csr, pvt_key,cert", 0) == 0) {
            insertLogged = true;
            EXPECT_NE(line.find("VALUES('', '*','-----BEGIN RSA PUBLIC KEY-----"),
                      std::string::npos)
                << line;
        }
    }
    EXPECT_TRUE(insertLogged);
}

TEST_F(KeypairStorage, BrokenReferencesCountAsNoPairAndEnsureRepairsThem) {
    struct Case {
        const char* name;
        const char* setUp;
    };
    const Case cases[] = {
        {"empty value", "INSERT INTO misc(param, val) VALUES('bu_cert_id', '')"},
        {"not a number", "INSERT INTO misc(param, val) VALUES('bu_cert_id', 'abc')"},
        {"dangling id", "INSERT INTO misc(param, val) VALUES('bu_cert_id', '999')"},
        {"empty private key", "INSERT INTO certificates(id, pvt_key, cert) VALUES(5, '', 'x'); "
                              "INSERT INTO misc(param, val) VALUES('bu_cert_id', '5')"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        admin().execute("DELETE FROM misc");
        admin().execute("DELETE FROM certificates");
        std::istringstream statements(c.setUp);
        // Splits the set-up on ';', so the last case runs its two statements separately.
        for (std::string statement; std::getline(statements, statement, ';');)
            admin().execute(statement);

        EXPECT_EQ(failureText([&] { store_.getServerCertificate(); }),
                  "CertificateNotFoundError: Backup sign certificate is not found in database");
        // With no readable pair, ensureServerKeypair generates one; the second call below must
        // leave that pair alone.
        ensureServerKeypair(store_);
        EXPECT_EQ(certificateCount(), "1");
        const tovix::Keypair keys = store_.getServerCertificate();
        EXPECT_EQ(column("pvt_key"), keys.first);
        // A second check leaves the pair alone.
        ensureServerKeypair(store_);
        EXPECT_EQ(store_.getServerCertificate(), keys);
    }
}

// The trigger makes every update of misc fail, so storing a fresh pair breaks at the bu_cert_id
// step. The old id, a single row and the old pair must all survive.
TEST_F(KeypairStorage, AFailureInsideTheReplacementKeepsTheOldPair) {
    tovix::generateSign(store_);
    const std::string oldId = certId();
    const tovix::Keypair old = store_.getServerCertificate();

    admin().execute("CREATE TRIGGER misc_frozen BEFORE UPDATE ON misc FOR EACH ROW "
                    "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'misc is frozen'");
    const tovix::Keypair fresh = tovix::generateServerKeypair();
    const std::string failure =
        failureText([&] { store_.StoreServerKeypair(fresh.first, fresh.second); });
    EXPECT_EQ(failure.rfind("DatabaseError: Can't insert bu_cert_id parameter: ", 0), 0u)
        << failure;
    EXPECT_NE(failure.find("misc is frozen"), std::string::npos) << failure;
    EXPECT_FALSE(holdsKeyBytes(failure, fresh.first)) << failure;
    EXPECT_EQ(certId(), oldId);
    EXPECT_EQ(certificateCount(), "1");
    EXPECT_EQ(store_.getServerCertificate(), old);
}

// The trigger's message quotes characters 40 to 109 of the key being stored. The failure must show
// "rejected *" in place of that text, and no bu_cert_id may be set.
TEST_F(KeypairStorage, ServerErrorsQuotingTheKeyAreMasked) {
    // A trigger whose error message quotes part of the private key being stored.
    admin().execute(
        "CREATE TRIGGER certificates_echo BEFORE INSERT ON certificates FOR EACH ROW BEGIN "
        "DECLARE msg VARCHAR(128); SET msg = CONCAT('rejected ', SUBSTRING(NEW.pvt_key, 40, 70)); "
        "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = msg; END");
    const tovix::Keypair fresh = tovix::generateServerKeypair();
    const std::string failure =
        failureText([&] { store_.StoreServerKeypair(fresh.first, fresh.second); });
    EXPECT_EQ(
        failure.rfind("DatabaseError: Can't insert server keypair into certificates table: ", 0),
        0u)
        << failure;
    EXPECT_NE(failure.find("rejected *"), std::string::npos) << failure;
    EXPECT_FALSE(holdsKeyBytes(failure, fresh.first)) << failure;
    EXPECT_EQ(certId(), "<none>");
}

TEST_F(KeypairStorage, EachStepNamesItsFailureAndAFailedReplacementChangesNothing) {
    struct Case {
        const char* name;
        bool pairStored; // a pair is generated before the breakage
        const char* breakage;
        bool replace;        // StoreServerKeypair, else getServerCertificate
        const char* failure; // the start of the failure text
        const char* serverText;
    };
    const Case cases[] = {
        {"certificates table gone", true, "DROP TABLE certificates", false,
         "DatabaseError: Can't find certificate part in database: ", "certificates' doesn't exist"},
        {"old row cannot be deleted", true,
         "CREATE TRIGGER keep_old BEFORE DELETE ON certificates FOR EACH ROW "
         "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'rows are kept'",
         true,
         "DatabaseError: Can't delete server keypair from certificates table: ", "rows are kept"},
        {"first misc row cannot be written", false,
         "CREATE TRIGGER misc_closed BEFORE INSERT ON misc FOR EACH ROW "
         "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'misc is closed'",
         true, "DatabaseError: Can't insert bu_cert_id parameter: ", "misc is closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh tables for each case remove the previous case's trigger and rows.
        createKeyTables();
        // Without a stored pair, the replacement has to insert the first misc row, which the third
        // case blocks.
        if (c.pairStored)
            tovix::generateSign(store_);
        const std::string oldId = certId();
        const std::string oldCount = certificateCount();
        admin().execute(c.breakage);

        const tovix::Keypair fresh = tovix::generateServerKeypair();
        const std::string failure = failureText([&] {
            if (c.replace)
                store_.StoreServerKeypair(fresh.first, fresh.second);
            else
                store_.getServerCertificate();
        });
        EXPECT_EQ(failure.rfind(c.failure, 0), 0u) << failure;
        EXPECT_NE(failure.find(c.serverText), std::string::npos) << failure;
        // Only replacements are checked for leaving the id and row count unchanged.
        if (c.replace) {
            EXPECT_EQ(certId(), oldId);
            EXPECT_EQ(certificateCount(), oldCount);
        }
    }
}

TEST_F(KeypairStorage, DatabaseFailuresAreReportedWithTheirText) {
    // With misc gone, the read fails with DatabaseError, not CertificateNotFoundError. The text
    // carries the server's message and the query context, and getLastDbError is left non-empty.
    admin().execute("DROP TABLE misc");
    const std::string failure = failureText([&] { store_.getServerCertificate(); });
    EXPECT_EQ(failure.rfind("DatabaseError: Backup sign certificate is not found in database. ", 0),
              0u)
        << failure;
    EXPECT_NE(failure.find("misc' doesn't exist"), std::string::npos) << failure;
    EXPECT_NE(failure.find("KDX Database error: (tovix::KDX_QueryDbValue line"), std::string::npos)
        << failure;
    EXPECT_NE(getLastDbError(), "");

    // ensure does not paper over a database failure with a new pair.
    EXPECT_EQ(failureText([&] { ensureServerKeypair(store_); }).rfind("DatabaseError: ", 0), 0u);
    EXPECT_EQ(certificateCount(), "0");
}

} // namespace

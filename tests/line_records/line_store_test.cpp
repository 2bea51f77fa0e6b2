// The line's store on a real PostgreSQL server: same records back, each once, from several
// writers at once, and through the spool while the server is away.

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "records/csv_export.h"
#include "records/pg_store.h"
#include "records/record_json.h"
#include "records/schema.h"
#include "records/spooled_store.h"
#include "tests/support/pg_server.h"

namespace {

using records::UnitRecord;

UnitRecord MakeRecord(int n, bool passed = true) {
  UnitRecord r;
  char id[40];
  std::snprintf(id, sizeof id, "%032x", n);
  r.recordId = id;
  char started[32];
  std::snprintf(started, sizeof started, "2026-12-06T10:%02d:%02d.000Z", n / 60 % 60, n % 60);
  r.startedUtc = started;
  r.endedUtc = started;
  r.station = "line-1 \"east\"";
  r.operatorName = "王工";
  r.imei = "86123456789" + std::to_string(1000 + n % 9000);
  r.passed = passed;
  r.testGsm = true;
  r.testGps = passed;
  r.ttffSeconds = 12.25;
  r.satellitesUsed = 7;
  if (!passed) {
    r.reasons = {{"test", "gps ok", "gps fail"}, {"verify", "110", "119"}};
    r.mismatches = {{"sos1", "110", "119"}};
  }
  return r;
}

// One number from the server, by plain libpq.
long long Scalar(const std::string& url, const char* sql) {
  PGconn* conn = PQconnectdb(url.c_str());
  PGresult* result = PQexec(conn, sql);
  const long long value =
      PQresultStatus(result) == PGRES_TUPLES_OK ? std::atoll(PQgetvalue(result, 0, 0)) : -1;
  PQclear(result);
  PQfinish(conn);
  return value;
}

class LineStore : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.ok()) << server.error(); }
  PgServer server;
};

TEST_F(LineStore, GivesBackWhatWasWrittenOnceEach) {
  records::StoreStatus status;
  auto store = records::OpenPostgresStore(server.Url(), &status);
  ASSERT_TRUE(store) << status.message;
  const UnitRecord pass = MakeRecord(1), fail = MakeRecord(2, false);
  for (const UnitRecord& r : {pass, fail, fail}) ASSERT_TRUE(store->Append(r).ok);

  std::vector<UnitRecord> back;
  ASSERT_TRUE(store->Query({}, &back).ok);
  ASSERT_EQ(back.size(), 2u);  // newest first, the repeated one kept once
  EXPECT_EQ(records::RecordToJson(back[0]), records::RecordToJson(fail));
  EXPECT_EQ(records::RecordToJson(back[1]), records::RecordToJson(pass));
  records::RecordFilter failedOnly;
  failedOnly.passed = false;
  ASSERT_TRUE(store->Query(failedOnly, &back).ok);
  EXPECT_EQ(back.size(), 1u);
  records::DayCounts counts;
  ASSERT_TRUE(store->Count("2026-12-06", "2026-12-07", &counts).ok);
  EXPECT_EQ(counts.passed, 1);
  EXPECT_EQ(counts.failed, 1);
  EXPECT_EQ(Scalar(server.Url(), "SELECT MAX(version) FROM schema_version"),
            records::CurrentSchemaVersion());
  // The records view's export goes through the same interface.
  const std::string csv = ::testing::TempDir() + "tc-line-" + std::to_string(getpid()) + ".csv";
  std::size_t written = 0;
  ASSERT_TRUE(records::ExportCsv(*store, {}, csv, &written).ok);
  EXPECT_EQ(written, 2u);
  std::ifstream file(csv);
  const std::string text((std::istreambuf_iterator<char>(file)), {});
  EXPECT_NE(text.find("\"line-1 \"\"east\"\"\""), std::string::npos) << text;
  std::filesystem::remove(csv);
}

TEST_F(LineStore, SeveralStationsAtOnceLoseAndRepeatNothing) {
  // Each station opens (and so migrates) a fresh database at the same moment, then writes; every
  // record is also written by a second station, as a spool resending it would.
  ASSERT_TRUE(server.CreateDatabase("line"));
  constexpr int kStations = 4, kEach = 50;
  std::vector<std::string> failures(kStations);
  std::vector<std::thread> stations;
  for (int s = 0; s < kStations; ++s) {
    stations.emplace_back([&, s] {
      records::StoreStatus status;
      auto store = records::OpenPostgresStore(server.Url("line"), &status);
      if (!store) failures[s] = status.message;
      for (int n = 0; store && n < kEach; ++n) {
        for (int writer : {s, (s + 1) % kStations}) {
          status = store->Append(MakeRecord(writer * kEach + n));
          if (!status.ok) failures[s] = status.message;
        }
      }
    });
  }
  for (std::thread& station : stations) station.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  EXPECT_EQ(Scalar(server.Url("line"), "SELECT COUNT(*) FROM unit_record"), kStations * kEach);
  EXPECT_EQ(Scalar(server.Url("line"), "SELECT COUNT(*) FROM schema_version"), 1);
}

TEST_F(LineStore, SpoolHoldsRecordsWhileTheServerIsAwayAndSendsThemInOrderOnce) {
  const std::string spool =
      ::testing::TempDir() + "tc-spool-" + std::to_string(getpid()) + ".sqlite";
  std::filesystem::remove(spool);
  records::StoreStatus status;
  auto store = records::OpenSpooledStore(server.Url(), spool, &status);
  ASSERT_TRUE(store) << status.message;
  ASSERT_TRUE(store->Append(MakeRecord(1)).ok);

  ASSERT_TRUE(server.Stop());
  for (int n : {2, 3, 4}) {
    status = store->Append(MakeRecord(n));
    EXPECT_TRUE(status.ok) << status.message;
    EXPECT_NE(status.message.find(std::to_string(n - 1) + " record"), std::string::npos)
        << status.message;  // the operator is told how many wait, and where
  }
  std::vector<UnitRecord> back;
  EXPECT_FALSE(store->Query({}, &back).ok);
  EXPECT_FALSE(store->Flush().ok);

  ASSERT_TRUE(server.Start());
  status = store->Append(MakeRecord(5));
  EXPECT_TRUE(status.ok);
  EXPECT_NE(status.message.find("3 waiting records sent"), std::string::npos) << status.message;
  // Commit order on the server: the spooled ones first, in the order they were written.
  PGconn* conn = PQconnectdb(server.Url().c_str());
  PGresult* rows = PQexec(conn, "SELECT record_id FROM unit_record ORDER BY xmin::text::bigint");
  std::vector<std::string> order;
  for (int row = 0; row < PQntuples(rows); ++row) order.emplace_back(PQgetvalue(rows, row, 0));
  PQclear(rows);
  PQfinish(conn);
  std::vector<std::string> expected;
  for (int n = 1; n <= 5; ++n) expected.push_back(MakeRecord(n).recordId);
  EXPECT_EQ(order, expected);
  EXPECT_TRUE(store->Flush().ok);
  EXPECT_EQ(store->Flush().message, "");  // nothing waits any more
  std::filesystem::remove(spool);
}

TEST(LineStoreUrl, PasswordsNeverShowAndBadUrlsAreRefused) {
  const struct {
    const char* url;
    const char* shown;
  } cases[] = {
      {"postgresql://line:s3cret@db.example/records", "postgresql://line:***@db.example/records"},
      {"postgres://db/records?user=a&password=x&sslmode=require",
       "postgres://db/records?user=a&password=***&sslmode=require"},
      {"postgresql:///records?host=/run/pg", "postgresql:///records?host=/run/pg"},
  };
  for (const auto& c : cases) EXPECT_EQ(records::RedactUrl(c.url), c.shown) << c.url;
  records::StoreStatus status;
  EXPECT_FALSE(records::OpenSpooledStore("postgresql://h/db?nosuchoption=1", "/tmp/x", &status));
  EXPECT_NE(status.message.find("not a PostgreSQL URL"), std::string::npos) << status.message;
}

}  // namespace

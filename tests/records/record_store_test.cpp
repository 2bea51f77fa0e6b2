// The SQLite file and the PostgreSQL server as stores: the same records back from both, several
// writers, the spool, faults on real parts, what is refused, a writer killed mid-stream, and the
// line's figures read from both.

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "records/csv_export.h"
#include "records/line_figures.h"
#include "records/pg_store.h"
#include "records/record_json.h"
#include "records/schema.h"
#include "records/spooled_store.h"
#include "records/sqlite_store.h"
#include "records/store_text.h"
#include "tests/support/pg_server.h"

namespace {

using records::UnitRecord;

struct TempDir {
  std::string path;
  TempDir() {
    char templ[] = "/tmp/tc-records-XXXXXX";
    path = mkdtemp(templ);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

// Record n: started on day 1 + n % 5 of the month; one IMEI below n = 4, another from there.
UnitRecord MakeRecord(int n, bool passed = true) {
  UnitRecord r;
  char text[40];
  std::snprintf(text, sizeof text, "%032x", n);
  r.recordId = text;
  std::snprintf(text, sizeof text, "2026-12-%02dT10:%02d:%02d.000Z", 1 + n % 5, n / 60 % 60,
                n % 60);
  r.startedUtc = r.endedUtc = text;
  r.station = "站 1, \"east\"";
  r.operatorName = "王工";
  r.imei = n < 4 ? "861111111111111" : "862222222222222";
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

// The first value a query on a SQLite file gives, as text; "" when there is none.
std::string FileValue(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  const bool found = sqlite3_step(st) == SQLITE_ROW;
  std::string value = found ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) : "";
  sqlite3_finalize(st);
  sqlite3_close(db);
  return value;
}

// A spool in `folder` that tries its store again at once.
records::SpoolSettings Spool(const std::string& folder) {
  return {folder + "/spool.sqlite", std::chrono::milliseconds(0), std::chrono::milliseconds(0)};
}

struct Scenario {
  const char* what;
  int count;        // generated records
  int imeis;        // distinct units among them (0: none has an IMEI)
  int failPercent;  // chance of a FAIL
  int hours;        // spread over this many hours from 2026-12-06T22:00
  records::FigureWindow window;
};

// A record's fields from a seeded generator: the same scenario gives the same records.
std::vector<UnitRecord> Generate(const Scenario& s) {
  std::mt19937 random(static_cast<unsigned>(s.count * 31 + s.imeis));
  std::vector<UnitRecord> out;
  for (int n = 0; n < s.count; ++n) {
    UnitRecord r;
    char text[48];
    std::snprintf(text, sizeof text, "%032x", n);
    r.recordId = text;
    const int minute = static_cast<int>(random() % static_cast<unsigned>(60 * s.hours));
    std::snprintf(text, sizeof text, "2026-12-%02dT%02d:%02d:%02d.%03dZ",
                  6 + (22 + minute / 60) / 24, (22 + minute / 60) % 24, minute % 60, n % 60,
                  n % 1000);
    r.startedUtc = r.endedUtc = text;
    r.station = "站 " + std::to_string(1 + random() % 3);
    if (s.imeis > 0) r.imei = std::to_string(861000000000000 + random() % s.imeis);
    r.firmware = n % 7 == 0 ? "<img src=x onerror=alert(1)>" : "V1.2";
    r.passed = static_cast<int>(random() % 100) >= s.failPercent;
    // Times on quarter seconds (exact in both stores), some on a bucket's edge or the limit.
    if (random() % 10 != 0) r.ttffSeconds = double(random() % 1000) / 4;
    if (random() % 10 != 0) r.satellitesUsed = static_cast<int>(random() % 20);
    r.bestSignalDbHz = static_cast<int>(random() % 70);
    if (!r.passed) {
      const char* steps[] = {"gps", "verify", "test"};
      const int reasons = 1 + static_cast<int>(random() % 2);
      for (int k = 0; k < reasons; ++k) {
        r.reasons.push_back(
            {steps[random() % 3], k ? "4 satellites used" : "a fix within 120 s", "none"});
      }
    }
    out.push_back(std::move(r));
  }
  return out;
}

// A station's store without a spool in front: "sqlite:PATH" or a server's URL.
std::unique_ptr<records::RecordStore> OpenWriter(const std::string& url,
                                                 records::StoreStatus* status) {
  return records::IsPostgresUrl(url) ? records::OpenPostgresStore(url, status)
                                     : records::OpenSqliteStore(url.substr(7), status);
}

bool InWindow(const UnitRecord& r, const records::FigureWindow& w) {
  return r.startedUtc >= w.fromUtc && r.startedUtc < w.toUtc;
}

bool Earlier(const UnitRecord& a, const UnitRecord& b) {
  return a.startedUtc != b.startedUtc ? a.startedUtc < b.startedUtc : a.recordId < b.recordId;
}

records::Yields ExpectedYields(const std::vector<UnitRecord>& all, const records::FigureWindow& w) {
  records::Yields y;
  std::map<std::string, std::pair<const UnitRecord*, const UnitRecord*>> firstLast;
  for (const auto& r : all) {
    if (!InWindow(r, w)) continue;
    ++y.records;
    if (r.imei.empty()) {
      ++y.unidentified;
      continue;
    }
    auto [it, fresh] = firstLast.try_emplace(r.imei, &r, &r);
    if (!fresh && Earlier(r, *it->second.first)) it->second.first = &r;
    if (!fresh && Earlier(*it->second.second, r)) it->second.second = &r;
  }
  for (const auto& [imei, ends] : firstLast) {
    ++y.units;
    y.firstPassed += ends.first->passed;
    y.finalPassed += ends.second->passed;
  }
  return y;
}

std::vector<std::int64_t> ExpectedBuckets(const std::vector<UnitRecord>& all,
                                          const records::FigureWindow& w,
                                          const records::Histogram& h) {
  // below, each bucket, above, missing, within
  std::vector<std::int64_t> counts(h.counts.size() + 4, 0);
  for (const auto& r : all) {
    if (!InWindow(r, w)) continue;
    std::optional<double> v = r.ttffSeconds;
    if (h.measure == records::GpsMeasure::kSatellitesUsed) v = r.satellitesUsed;
    if (h.measure == records::GpsMeasure::kBestSignal) v = r.bestSignalDbHz;
    if (!v) {
      ++counts[h.counts.size() + 2];
      continue;
    }
    const double slot = std::floor((*v - h.low) / h.width);
    const auto last = static_cast<double>(h.counts.size());
    counts[static_cast<std::size_t>(std::clamp(slot + 1, 0.0, last + 1))]++;
    if (h.limitIsMaximum ? *v <= h.limit : *v >= h.limit) ++counts.back();
  }
  return counts;
}

const Scenario kScenarios[] = {
    {"an empty store", 0, 5, 10, 1, {"2026-12-06", "2026-12-08"}},
    {"every unit passes the first time", 40, 40, 0, 2, {"2026-12-06", "2026-12-08"}},
    {"retests: many units tested more than once", 200, 30, 35, 6, {"2026-12-06", "2026-12-08"}},
    {"a window across midnight", 300, 50, 20, 5, {"2026-12-06T23:00:00Z", "2026-12-07T01:00:00Z"}},
    {"records without an IMEI count apart", 25, 0, 50, 1, {"2026-12-06", "2026-12-08"}},
};

// A fresh server per test; the spool and the files in a folder of the test's own.
class LineStore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.ok()) << server.error();
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
    unsetenv(records::kStoreUrlVariable);
  }
  PgServer server;
  TempDir temp;
  const std::string folder = temp.path;
};

TEST_F(LineStore, BothStoresKeepEachRecordOnceAndGiveItBackWhole) {
  const struct {
    const char* what;
    records::RecordFilter filter;
    std::size_t expected;
  } cases[] = {
      {"all", {}, 10},
      {"by imei", {"861111111111111", std::nullopt, "", "", 0}, 4},
      {"failed only", {"", false, "", "", 0}, 4},
      {"passed, other imei", {"862222222222222", true, "", "", 0}, 4},
      {"date range", {"", std::nullopt, "2026-12-02", "2026-12-04", 0}, 4},
      {"limit", {"", std::nullopt, "", "", 3}, 3},
  };
  // The oldest record, as a spreadsheet reads it back.
  const std::string oldest =
      "00000000000000000000000000000000,2026-12-01T10:00:00.000Z,2026-12-01T10:00:00.000Z,"
      "\"站 1, \"\"east\"\"\",王工,,,861111111111111,,,,,,ok,fail,,12.25,7,,,,"
      "\"sos1: expected \"\"110\"\", came \"\"119\"\"\",FAIL,\"test: expected \"\"gps ok\"\", "
      "came \"\"gps fail\"\"; verify: expected \"\"110\"\", came \"\"119\"\"\",\r\n";
  // No URL: the station's own file, under $XDG_DATA_HOME.
  for (const std::string& url : {std::string(), server.Url()}) {
    SCOPED_TRACE(url);
    records::StoreStatus status;
    auto store = records::OpenStore(url, &status);
    ASSERT_TRUE(store) << status.message;
    for (int n = 0; n < 11; ++n) {
      // The last one again, as a spool resending it would: kept once, without a word.
      status = store->Append(n < 10 ? MakeRecord(n, n % 3 != 0) : MakeRecord(3, false));
      EXPECT_TRUE(status.ok && status.message.empty()) << status.message;
    }
    std::vector<UnitRecord> found;
    for (const auto& c : cases) {
      ASSERT_TRUE(store->Query(c.filter, &found).ok) << c.what;
      EXPECT_EQ(found.size(), c.expected) << c.what;
      for (std::size_t i = 1; i < found.size(); ++i) {
        EXPECT_GE(found[i - 1].startedUtc, found[i].startedUtc) << c.what << ": newest first";
      }
    }
    ASSERT_TRUE(store->Query({"", false, "", "", 1}, &found).ok);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(records::RecordToJson(found[0]), records::RecordToJson(MakeRecord(9, false)));
    records::DayCounts counts;
    ASSERT_TRUE(store->Count("2026-12-01", "2026-12-03", &counts).ok);
    EXPECT_EQ(counts.passed, 2);  // n = 1, 5
    EXPECT_EQ(counts.failed, 2);  // n = 0, 6

    std::size_t written = 0;
    ASSERT_TRUE(records::ExportCsv(*store, {}, folder + "/out.csv", &written).ok);
    EXPECT_EQ(written, 10u);
    std::ifstream file(folder + "/out.csv", std::ios::binary);
    const std::string csv((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(csv.rfind(records::CsvHeader() + oldest, 0), 0u) << csv;
    EXPECT_FALSE(records::ExportCsv(*store, {}, folder + "/no/such/out.csv").ok);
    ASSERT_TRUE(records::ExportCsv(*store, {}, folder + "/bom.csv", nullptr, true).ok);
    std::ifstream bom(folder + "/bom.csv", std::ios::binary);
    const std::string marked((std::istreambuf_iterator<char>(bom)), {});
    EXPECT_EQ(marked, "\xEF\xBB\xBF" + csv);
    if (!url.empty()) {
      // The reasons cannot be read: the export fails, and leaves no file.
      ASSERT_EQ(server.Value("ALTER TABLE unit_reason RENAME TO unit_reason_away; SELECT 1"), "1");
      EXPECT_FALSE(records::ExportCsv(*store, {}, folder + "/torn.csv").ok);
      EXPECT_FALSE(std::filesystem::exists(folder + "/torn.csv"));
      EXPECT_EQ(server.Value("ALTER TABLE unit_reason_away RENAME TO unit_reason; SELECT 1"), "1");
    }
  }
  EXPECT_TRUE(std::filesystem::exists(folder + "/tracker-console/records.sqlite"));
}

TEST_F(LineStore, SeveralStationsAtOnceLoseAndRepeatNothing) {
  // Each station opens (and so migrates) the fresh database at the same moment, then writes;
  // every record is also written by a second station, as a spool resending it would.
  constexpr int kStations = 4, kEach = 50;
  std::vector<std::string> failures(kStations);
  std::vector<std::thread> stations;
  for (int s = 0; s < kStations; ++s) {
    stations.emplace_back([&, s] {
      records::StoreStatus status;
      auto store = records::OpenPostgresStore(server.Url(), &status);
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
  EXPECT_EQ(server.Value("SELECT COUNT(*) FROM unit_record"), std::to_string(kStations * kEach));
  EXPECT_EQ(server.Value("SELECT COUNT(*) FROM schema_version"), "1");
}

TEST_F(LineStore, SpoolHoldsRecordsWhileTheServerIsAwayAndSendsThemInOrderOnce) {
  records::StoreStatus status;
  auto store = records::OpenSpooledStore(server.Url(), Spool(folder), &status);
  ASSERT_TRUE(store) << status.message;
  ASSERT_TRUE(store->Append(MakeRecord(1)).ok);
  // The server will refuse one of those that wait.
  ASSERT_EQ(server.Value("ALTER TABLE unit_record ADD CONSTRAINT not_three CHECK (record_id <> '" +
                         MakeRecord(3).recordId + "'); SELECT 1"),
            "1");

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
  // The refused one is set aside, those behind it flow, and the flush does not call it done.
  status = store->Flush();
  EXPECT_FALSE(status.ok);
  EXPECT_NE(status.message.find("record " + MakeRecord(3).recordId + " refused"), std::string::npos)
      << status.message;
  EXPECT_TRUE(store->Append(MakeRecord(5)).ok);
  // Commit order on the server: the spooled ones first, in the order they were written.
  std::string expected;
  for (int n : {1, 2, 4, 5}) expected += (n > 1 ? " " : "") + MakeRecord(n).recordId;
  EXPECT_EQ(server.Value("SELECT string_agg(record_id, ' ' ORDER BY xmin::text::bigint)"
                         " FROM unit_record"),
            expected);
  EXPECT_TRUE(store->Flush().ok);
  EXPECT_EQ(store->Flush().message, "");  // nothing waits any more

  // The spool knows the server, not the URL's text: another spelling of it sends what waits,
  // with what a station that never reached the server kept under that spelling.
  ASSERT_TRUE(server.Stop());
  EXPECT_EQ(store->Append(MakeRecord(6)).place, records::RecordPlace::kSpool);
  const std::string otherUrl = server.Url() + "&application_name=other";
  auto other = records::OpenSpooledStore(otherUrl, Spool(folder), &status);
  ASSERT_TRUE(other) << status.message;
  EXPECT_EQ(other->Append(MakeRecord(7)).place, records::RecordPlace::kSpool);
  ASSERT_TRUE(server.Start());
  other = records::OpenSpooledStore(otherUrl, Spool(folder), &status);
  ASSERT_TRUE(other) << status.message;
  EXPECT_NE(status.message.find("2 waiting records sent"), std::string::npos) << status.message;
  EXPECT_EQ(server.Value("SELECT COUNT(*) FROM unit_record"), "6");
}

// The line's figures from both stores against the same figures counted here straight from the
// records that were written.
TEST_F(LineStore, BothStoresGiveTheFiguresCountedFromTheRecords) {
  const records::GpsLimits limits;
  int round = 0;
  for (const auto& s : kScenarios) {
    SCOPED_TRACE(s.what);
    const auto all = Generate(s);
    const std::string schema = "s" + std::to_string(round++);
    // Each scenario in a fresh file and a fresh database schema on the one server.
    ASSERT_EQ(server.Value("CREATE SCHEMA " + schema + "; SELECT 1"), "1");
    const std::string serverUrl = server.Url() + "&options=-csearch_path%3D" + schema;
    const std::string fileUrl = "sqlite:" + folder + "/" + schema + ".sqlite";
    for (const std::string& url : {fileUrl, serverUrl}) {
      SCOPED_TRACE(url);
      records::StoreStatus status;
      auto store = OpenWriter(url, &status);
      ASSERT_TRUE(store) << status.message;
      for (const auto& r : all) ASSERT_TRUE(store->Append(r).ok);
      auto reader = records::OpenFigureReader(url, &status);
      ASSERT_TRUE(reader) << status.message;

      records::Yields yields;
      ASSERT_TRUE(reader->UnitYields(s.window, &yields).ok);
      const auto fields = [](const records::Yields& y) {
        return std::tuple(y.units, y.firstPassed, y.finalPassed, y.records, y.unidentified);
      };
      EXPECT_EQ(fields(yields), fields(ExpectedYields(all, s.window)));

      std::map<std::pair<std::string, std::string>, std::pair<std::int64_t, std::int64_t>> hours;
      std::map<std::string, std::set<std::string>> failedByStep;
      std::map<std::pair<std::string, std::string>, std::int64_t> reasons;
      for (const auto& r : all) {
        if (!InWindow(r, s.window)) continue;
        auto& hour = hours[{r.startedUtc.substr(0, 13), r.station}];
        ++hour.first;
        hour.second += r.passed;
        for (const auto& reason : r.reasons) {
          failedByStep[reason.step].insert(r.recordId);
          ++reasons[{reason.step, reason.expected}];
        }
      }
      std::vector<records::HourCount> hourly;
      ASSERT_TRUE(reader->HourlyCounts(s.window, &hourly).ok);
      ASSERT_EQ(hourly.size(), hours.size());
      for (const auto& h : hourly) {
        const auto counted = hours[{h.hourUtc, h.station}];
        EXPECT_EQ(std::make_pair(h.tested, h.passed), counted) << h.hourUtc << " " << h.station;
      }

      records::Pareto pareto;
      ASSERT_TRUE(reader->FailurePareto(s.window, &pareto).ok);
      ASSERT_EQ(pareto.steps.size(), failedByStep.size());
      for (std::size_t i = 0; i < pareto.steps.size(); ++i) {
        const auto& e = pareto.steps[i];
        EXPECT_EQ(e.count, static_cast<std::int64_t>(failedByStep[e.step].size())) << e.step;
        if (i > 0) {
          EXPECT_GE(pareto.steps[i - 1].count, e.count) << "most frequent first";
        }
      }
      ASSERT_EQ(pareto.reasons.size(), reasons.size());
      for (const auto& e : pareto.reasons) EXPECT_EQ(e.count, (reasons[{e.step, e.reason}]));

      for (auto measure : {records::GpsMeasure::kTtff, records::GpsMeasure::kSatellitesUsed,
                           records::GpsMeasure::kBestSignal}) {
        auto h = records::HistogramLayout(measure, limits);
        ASSERT_TRUE(reader->Distribution(s.window, &h).ok);
        std::vector<std::int64_t> got = {h.below};
        got.insert(got.end(), h.counts.begin(), h.counts.end());
        got.insert(got.end(), {h.above, h.missing, h.withinLimit});
        EXPECT_EQ(got, ExpectedBuckets(all, s.window, h)) << static_cast<int>(measure);
      }

      auto newest = all;
      std::sort(newest.begin(), newest.end(), [](auto& a, auto& b) { return Earlier(b, a); });
      std::vector<records::UnitSummary> units;
      ASSERT_TRUE(reader->LastUnits(10, &units).ok);
      ASSERT_EQ(units.size(), std::min<std::size_t>(10, all.size()));
      for (std::size_t i = 0; i < units.size(); ++i) {
        EXPECT_EQ(units[i].recordId, newest[i].recordId);
        EXPECT_EQ(units[i].firmware, newest[i].firmware) << "kept byte for byte";
        EXPECT_EQ(units[i].firstStep, newest[i].reasons.empty() ? "" : newest[i].reasons[0].step);
      }
      if (all.empty() || all[0].imei.empty()) continue;
      ASSERT_TRUE(reader->UnitHistory(all[0].imei, 1000, &units).ok);
      EXPECT_EQ(units.size(), std::count_if(all.begin(), all.end(), [&](const UnitRecord& r) {
                  return r.imei == all[0].imei;
                }));
    }
  }
}

// A record stored by a station wakes a watch on either store; a quiet store times out.
TEST_F(LineStore, WatchSeesEveryStoredRecord) {
  for (const std::string& url : {"sqlite:" + folder + "/watch.sqlite", server.Url()}) {
    SCOPED_TRACE(url);
    records::StoreStatus status;
    auto store = OpenWriter(url, &status);
    ASSERT_TRUE(store) << status.message;
    auto watch = records::OpenChangeWatch(url);
    bool changed = true;
    ASSERT_TRUE(watch->Wait(300, &changed).ok);
    EXPECT_FALSE(changed) << "nothing was stored";
    UnitRecord r;
    r.recordId = "watched" + url.substr(0, 6);
    r.startedUtc = "2026-12-07T10:00:00.000Z";
    ASSERT_TRUE(store->Append(r).ok);
    for (int tries = 0; tries < 20 && !changed; ++tries) ASSERT_TRUE(watch->Wait(700, &changed).ok);
    EXPECT_TRUE(changed);
  }
}

// One real fault on a real store per row. Records 1 and 2 are written under the fault, then it is
// put right, what was set aside is resent: each record must then be in the store exactly once.
struct FaultBench {
  PgServer server{{"de_DE.UTF-8", true}};
  TempDir temp;
  std::string url = server.Url();
  std::string file = temp.path + "/line.sqlite";
  sqlite3* fileHolder = nullptr;
  PGconn* lockHolder = nullptr;
  std::function<UnitRecord(int)> make = [](int n) { return MakeRecord(n); };
  void Sql(const std::string& sql) const {
    EXPECT_EQ(server.Value(sql + "; SELECT 1"), "1") << sql;
  }
};

void AddStation(FaultBench& b, const std::string& password) {
  b.Sql("CREATE ROLE station LOGIN PASSWORD '" + password + "'");
  b.Sql("GRANT SELECT, INSERT ON ALL TABLES IN SCHEMA public TO station");
  const std::string jig = "user=jig";
  b.url.replace(b.url.find(jig), jig.size(), "user=station&password=pw-Zq81");
}

TEST(LineStoreFaults, EveryRecordOnceAfterTheFaultIsCleared) {
  using Place = records::RecordPlace;
  const struct Row {
    const char* what;
    bool onFile;
    std::function<void(FaultBench&)> inject, clear;
    Place place;       // where record 1 went
    std::string told;  // in what the operator is told
  } rows[] = {
      {"SQLite write lock held past the busy time-out", true,
       [](FaultBench& b) {
         sqlite3_open(b.file.c_str(), &b.fileHolder);
         sqlite3_exec(b.fileHolder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
       },
       [](FaultBench& b) { sqlite3_close(b.fileHolder); }, Place::kSpool,
       "database is locked; 1 record waits in"},
      {"CHECK constraint", false,
       [](FaultBench& b) {
         b.Sql("ALTER TABLE unit_record ADD CONSTRAINT imei_digits CHECK (imei ~ '^[0-9]{15}$')");
         b.make = [](int n) {
           UnitRecord r = MakeRecord(n);
           if (n == 1) r.imei = "86111111111111x";
           return r;
         };
       },
       [](FaultBench& b) { b.Sql("ALTER TABLE unit_record DROP CONSTRAINT imei_digits"); },
       Place::kQuarantine, "refused (data)"},
      {"REVOKE INSERT", false,
       [](FaultBench& b) {
         AddStation(b, "pw-Zq81");
         b.Sql("REVOKE INSERT ON unit_record FROM station");
       },
       [](FaultBench& b) { b.Sql("GRANT INSERT ON unit_record TO station"); }, Place::kQuarantine,
       "refused (permission)"},
      {"wrong password", false,
       [](FaultBench& b) {
         AddStation(b, "another");
         b.server.Trust("local all station scram-sha-256");
       },
       [](FaultBench& b) { b.Sql("ALTER ROLE station PASSWORD 'pw-Zq81'"); }, Place::kQuarantine,
       "refused (authentication)"},
      {"schema newer than the program", false,
       [](FaultBench& b) { b.Sql("UPDATE schema_version SET version = 99"); },
       [](FaultBench& b) {
         b.Sql("UPDATE schema_version SET version = " +
               std::to_string(records::CurrentSchemaVersion()));
       },
       Place::kQuarantine, "refused (schema newer)"},
      {"server stopped", false, [](FaultBench& b) { b.server.Stop(); },
       [](FaultBench& b) { b.server.Start(); }, Place::kSpool, "cannot reach the server"},
      {"server hung: accepts and never answers", false,
       [](FaultBench& b) {
         b.url = b.server.TcpUrl("jig");
         kill(b.server.Pid(), SIGSTOP);
       },
       [](FaultBench& b) { kill(b.server.Pid(), SIGCONT); }, Place::kSpool,
       "cannot reach the server"},
      {"advisory lock held", false,
       [](FaultBench& b) {
         b.lockHolder = PQconnectdb(b.server.Url().c_str());
         PQclear(PQexec(b.lockHolder, "SELECT pg_advisory_lock(7301125011)"));
       },
       [](FaultBench& b) { PQfinish(b.lockHolder); }, Place::kSpool, "SQLSTATE 55P03"},
      {"decimal-comma locale, through the spool", false,
       [](FaultBench& b) {
         std::setlocale(LC_ALL, "de_DE.UTF-8");
         char text[16];
         std::snprintf(text, sizeof text, "%.2f", 12.25);
         EXPECT_STREQ(text, "12,25") << "the locale is not installed";
         b.server.Stop();
       },
       [](FaultBench& b) {
         b.server.Start();
         std::setlocale(LC_ALL, "C");
       },
       Place::kSpool, "cannot reach the server"},
      {"GBK station name, bytes of neither", false,
       [](FaultBench& b) {
         b.make = [](int n) {
           UnitRecord r = MakeRecord(n);
           r.station = "\xB9\xA4\xCE\xBB 1";  // 工位 1
           r.operatorName = "op\xFF";         // neither UTF-8 nor GBK
           return r;
         };
       },
       [](FaultBench&) {}, Place::kStore, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FaultBench b;
    ASSERT_TRUE(b.server.ok()) << b.server.error();
    records::StoreStatus status;
    // The file's store is open before its lock is taken; the server's schema is there before the
    // fault, and the station connects under it.
    std::unique_ptr<records::RecordStore> store;
    if (row.onFile) {
      store = records::SpoolInFront(records::OpenSqliteStore(b.file, &status), "sqlite:" + b.file,
                                    Spool(b.temp.path), &status);
    } else {
      ASSERT_TRUE(records::OpenPostgresStore(b.url, &status)) << status.message;
    }
    row.inject(b);
    if (!row.onFile) store = records::OpenSpooledStore(b.url, Spool(b.temp.path), &status);
    ASSERT_TRUE(store) << status.message;
    const records::StoreStatus first = store->Append(b.make(1));
    const records::StoreStatus second = store->Append(b.make(2));
    EXPECT_EQ(first.place, row.place) << first.message;
    EXPECT_NE(first.message.find(row.told), std::string::npos) << first.message;
    EXPECT_EQ(first.message.find("pw-Zq81"), std::string::npos) << first.message;
    if (row.place == Place::kQuarantine) {
      EXPECT_NE(first.message.find("tracker-jig records resend " + MakeRecord(1).recordId),
                std::string::npos)
          << first.message;
    }
    row.clear(b);
    // By id, as the operator is told to (the jig's test resends --all).
    std::vector<std::string> ids;
    for (const auto& [n, kept] : {std::pair{1, first}, std::pair{2, second}}) {
      if (kept.place == Place::kQuarantine) ids.push_back(b.make(n).recordId);
    }
    std::size_t moved = 0;
    ASSERT_TRUE(records::RequeueQuarantined(b.temp.path + "/spool.sqlite", ids, &moved).ok);
    EXPECT_EQ(moved, ids.size());
    EXPECT_TRUE(store->Flush().ok);
    std::vector<records::SpooledRecord> left;
    ASSERT_TRUE(records::ListSpool(b.temp.path + "/spool.sqlite", &left).ok);
    EXPECT_EQ(left.size(), 0u);
    const std::string once = "SELECT COUNT(*) || ' ' || COUNT(DISTINCT record_id) FROM unit_record";
    EXPECT_EQ(row.onFile ? FileValue(b.file, once) : b.server.Value(once), "2 2");
    if (row.onFile) continue;
    const auto column = [&](const std::string& name) {
      return b.server.Value("SELECT " + name + " FROM unit_record WHERE record_id = '" +
                            MakeRecord(1).recordId + "'");
    };
    EXPECT_EQ(column("ttff_seconds::text"), "12.25");
    const std::string station = column("station");
    const std::string operatorName = column("operator_name");
    EXPECT_TRUE(records::IsUtf8(station) && records::IsUtf8(operatorName));
    EXPECT_EQ(station, b.make(1).station[0] == '\xB9' ? "工位 1" : MakeRecord(1).station);
    EXPECT_EQ(records::StoreTextBytes(operatorName), b.make(1).operatorName);
  }
}

// A server that hangs up on every connection is tried again after 2 s, then 4 s, never sooner;
// meanwhile records go straight to the spool. The "server" is a socket that counts the tries.
TEST(LineStoreFaults, AnAbsentServerIsLeftAloneLongerAfterEachFailure) {
  const TempDir temp;
  const std::string& folder = temp.path;
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s/.s.PGSQL.5432", folder.c_str());
  ASSERT_TRUE(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              listen(listener, 16) == 0);
  std::atomic<int> tries{0};
  std::thread hangUp([&] {
    for (int peer; (peer = accept(listener, nullptr, nullptr)) >= 0; close(peer)) ++tries;
  });
  const records::SpoolSettings spool{folder + "/spool.sqlite", std::chrono::seconds(2),
                                     std::chrono::seconds(30)};
  records::StoreStatus status;
  auto store = records::OpenSpooledStore("postgresql:///records?host=" + folder, spool, &status);
  ASSERT_TRUE(store) << status.message;
  const auto start = std::chrono::steady_clock::now();
  const struct {
    int second, tries;  // a record written then, and the tries counted after it
  } steps[] = {{0, 2}, {1, 2}, {3, 3}, {6, 3}, {8, 4}};
  for (const auto& step : steps) {
    std::this_thread::sleep_until(start + std::chrono::seconds(step.second));
    EXPECT_EQ(store->Append(MakeRecord(step.second)).place, records::RecordPlace::kSpool);
    EXPECT_EQ(tries, step.tries) << "at " << step.second << " s";
  }
  shutdown(listener, SHUT_RDWR);
  hangUp.join();
  close(listener);
}

TEST(LineStoreUrl, PasswordsNeverShow) {
  const struct {
    std::string url, shown;
  } cases[] = {
      {"postgresql://line:s3cret@db.example/records", "postgresql://line@db.example/records"},
      {"postgres://db/records?user=a&password=s3cret&sslmode=require",
       "postgresql://a@db/records?sslmode=require"},
      {"postgresql:///records?host=/run/pg", "postgresql:///records?host=/run/pg"},
      {"host=db port=5433 dbname=records user=line password=s3cret sslpassword=s3cret",
       "postgresql://line@db:5433/records"},
      {"postgresql://jig:s3cret@db/r?sslpassword=s3cret&application_name=a%20b",
       "postgresql://jig@db/r?application_name=a%20b"},
      // Not readable by libpq: nothing of it shows, nor of libpq's reason.
      {"postgresql://jig:50%off@db/r", "postgresql://(a URL libpq cannot read)"},
      {"password='s3cret", "postgresql://(a URL libpq cannot read)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(records::RedactUrl(c.url), c.shown) << c.url;
    std::string error;
    if (!records::CheckPostgresUrl(c.url, &error)) {
      EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
      EXPECT_EQ(error.find("50%off"), std::string::npos) << error;
    }
  }
}

// What a station's store and the board's reader refuse, and that the reader never writes.
TEST_F(LineStore, StoreAndReaderRefuseWhatTheyCannotOpen) {
  {
    sqlite3* db = nullptr;
    sqlite3_open((folder + "/newer.sqlite").c_str(), &db);
    sqlite3_exec(
        db, "CREATE TABLE schema_version (version INTEGER); INSERT INTO schema_version VALUES (99)",
        nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  std::ofstream(folder + "/junk.sqlite") << "not a database at all, not at all, no";
  const std::string missing = folder + "/none.sqlite";
  const struct {
    std::string url;
    const char* store;  // in the store's refusal; nullptr: a store would open or make it
    bool reader;        // the reader refuses it too
  } cases[] = {
      {"postgresql://line:s3cret@db/records?nosuchoption=1",
       "\"postgresql://(a URL libpq cannot read)\": not a PostgreSQL URL: invalid URI query "
       "parameter",
       true},
      {"mysql://x", "unknown kind of store", true},
      {"sqlite:", "no file", true},
      {"sqlite:" + folder + "/newer.sqlite", "newer console", false},
      {"sqlite:" + folder + "/junk.sqlite", "junk.sqlite", true},
      {"sqlite:" + missing, nullptr, true},
      {"sqlite:/etc/hostname", nullptr, true},
      {"postgresql:///none?host=" + folder + "&connect_timeout=2", nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    records::StoreStatus status;
    if (c.store != nullptr) {
      EXPECT_EQ(records::OpenStore(c.url, &status), nullptr);
      EXPECT_FALSE(status.ok);
      EXPECT_NE(status.message.find(c.store), std::string::npos) << status.message;
    }
    status = {};
    EXPECT_EQ(records::OpenFigureReader(c.url, &status) == nullptr, c.reader);
    EXPECT_EQ(status.ok || status.message.empty(), !c.reader) << status.message;
  }
  EXPECT_FALSE(std::filesystem::exists(missing)) << "the reader created the file";
  records::StoreStatus status;
  auto reader = records::OpenFigureReader(server.Url(), &status);
  ASSERT_TRUE(reader) << status.message;
  std::vector<records::FigureReader::Row> rows;
  EXPECT_FALSE(reader->Select("CREATE TABLE board_wrote (x INTEGER)", {}, &rows).ok);
}

TEST(RecordStore, CsvFieldsAreQuotedOnlyWhenTheyMustBe) {
  struct Case {
    std::string in, out;
  } cases[] = {{"plain", "plain"},
               {"a,b", "\"a,b\""},
               {"say \"hi\"", "\"say \"\"hi\"\"\""},
               {"two\r\nlines", "\"two\r\nlines\""},
               {"站 1", "站 1"}};
  for (const auto& c : cases) EXPECT_EQ(records::CsvField(c.in), c.out);
  // Cells a spreadsheet would run, from a device's or an operator's text, stay text.
  const Case formulas[] = {
      {"=SUM(A1)", ",'=SUM(A1),"}, {"+1", ",'+1,"},       {"-2", ",'-2,"}, {"@x", ",'@x,"},
      {"\tx", ",'\tx,"},           {"\rx", ",\"'\rx\","}, {"a=b", ",a=b,"}};
  for (const auto& c : formulas) {
    UnitRecord r = MakeRecord(1);
    r.station = c.in;
    EXPECT_NE(records::CsvRow(r).find(c.out), std::string::npos) << records::CsvRow(r);
  }
}

// A child writes records and reports each one after Append returned; it is killed at an
// arbitrary moment. Every reported record must be there, in a consistent file.
TEST(RecordStore, KillNineLosesNoReportedRecord) {
  TempDir dir;
  setenv("XDG_DATA_HOME", dir.path.c_str(), 1);  // the spool beside it
  const std::string path = dir.path + "/k.sqlite";
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeFds[0]);
    records::StoreStatus status;
    auto store = records::OpenStore("sqlite:" + path, &status);
    for (int n = 0; store; ++n) {
      if (!store->Append(MakeRecord(n, n % 2 == 0)).ok) break;
      if (write(pipeFds[1], "x", 1) != 1) break;
    }
    _exit(1);
  }
  close(pipeFds[1]);
  int reported = 0;
  char byte;
  while (reported < 40 && read(pipeFds[0], &byte, 1) == 1) ++reported;
  kill(child, SIGKILL);
  while (read(pipeFds[0], &byte, 1) == 1) ++reported;  // reported before it died
  close(pipeFds[0]);
  waitpid(child, nullptr, 0);
  ASSERT_GE(reported, 40);

  EXPECT_EQ(FileValue(path, "PRAGMA integrity_check"), "ok");
  EXPECT_GE(std::stoi(FileValue(path, "SELECT COUNT(*) FROM unit_record")), reported);
  EXPECT_EQ(FileValue(path,
                      "SELECT COUNT(*) FROM unit_record r WHERE passed = 0 AND (SELECT "
                      "COUNT(*) FROM unit_reason WHERE record_id = r.record_id) != 2"),
            "0");
}

}  // namespace

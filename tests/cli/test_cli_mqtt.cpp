// lim07ctl poll --mqtt against a real mosquitto broker: what is published,
// and that no reading is lost while the broker, or the gateway, is away.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "../publish/MqttTestSupport.h"
#include "CliTestSupport.h"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr int kDemoDevices = 5;

// A file in this process's own folder, removed with the folder at exit.
std::string TempPath(const std::string& name) {
  static const struct TFolder {
    std::filesystem::path Path =
        std::filesystem::temp_directory_path() / ("lim07-mqtt-test-" + std::to_string(getpid()));
    TFolder() { std::filesystem::create_directories(Path); }
    ~TFolder() {
      std::error_code ignored;
      std::filesystem::remove_all(Path, ignored);
    }
  } folder;
  const auto path = folder.Path / name;
  std::filesystem::remove(path);
  return path.string();
}

const json& Schema() {
  static const json schema = [] {
    std::ifstream in(std::string(std::getenv("LIM07_SOURCE_DIR")) +
                     "/packaging/mqtt/lim07-mqtt.schema.json");
    return json::parse(in);
  }();
  return schema;
}

bool HasType(const json& value, const std::string& type) {
  if (type == "null") return value.is_null();
  if (type == "integer") return value.is_number_integer();
  if (type == "number") return value.is_number();
  if (type == "string") return value.is_string();
  if (type == "boolean") return value.is_boolean();
  if (type == "array") return value.is_array();
  if (type == "object") return value.is_object();
  return false;
}

// The parts of JSON Schema the schema file uses: required, type, enum,
// properties and items. Returns what does not match, "" when all does.
std::string SchemaMismatch(const json& value, const json& schema, const std::string& at = "") {
  if (schema.contains("type")) {
    bool ok = false;
    const json types = schema["type"].is_array() ? schema["type"] : json::array({schema["type"]});
    for (const auto& t : types) ok = ok || HasType(value, t.get<std::string>());
    if (!ok) return at + ": not of type " + schema["type"].dump();
  }
  if (schema.contains("enum") &&
      std::find(schema["enum"].begin(), schema["enum"].end(), value) == schema["enum"].end())
    return at + ": " + value.dump() + " not in " + schema["enum"].dump();
  if (value.is_object()) {
    const json required = schema.value("required", json::array());
    const json properties = schema.value("properties", json::object());
    for (const auto& key : required)
      if (!value.contains(key.get<std::string>())) return at + ": no " + key.get<std::string>();
    for (const auto& [key, sub] : properties.items())
      if (value.contains(key))
        if (auto m = SchemaMismatch(value[key], sub, at + "." + key); !m.empty()) return m;
  }
  if (value.is_array() && schema.contains("items"))
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto m = SchemaMismatch(value[i], schema["items"], at + "[" + std::to_string(i) + "]");
          !m.empty())
        return m;
  return "";
}

// Reading messages by (time, plant): how often each arrived, in arrival order.
struct TReadings {
  std::vector<std::pair<std::int64_t, int>> Order;
  std::map<std::pair<std::int64_t, int>, int> Count;
};

TReadings Readings(const TTestSubscriber& sub) {
  TReadings r;
  for (const TMqttMessage& m : sub.On("/reading")) {
    const json j = json::parse(m.Payload);
    const std::pair<std::int64_t, int> key{j["time_ms"], j["plant"]};
    if (r.Count[key]++ == 0) r.Order.push_back(key);
  }
  return r;
}

std::vector<std::string> GatewayArgs(const std::string& url, const std::string& db,
                                     std::vector<std::string> more = {}) {
  std::vector<std::string> args = {CtlBinary(), "--demo", "poll", "--quiet", "--period",   "1000",
                                   "--mqtt",    url,      "--db", db,        "--interval", "0"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Every cycle's time has a reading of each demo device, and the first
// arrivals come in time order.
void ExpectWholeCyclesInOrder(const TReadings& r) {
  std::map<std::int64_t, int> perTime;
  for (const auto& [key, n] : r.Count) ++perTime[key.first];
  for (const auto& [time, devices] : perTime)
    EXPECT_EQ(devices, kDemoDevices) << "cycle at " << time;
  for (std::size_t i = 1; i < r.Order.size(); ++i)
    EXPECT_LE(r.Order[i - 1].first, r.Order[i].first) << "reading " << i << " out of order";
}

}  // namespace

TEST(CliMqtt, PublishesReadingsMetaAlarmsAndStatusWithTheWillOnKill) {
  TTestBroker broker;
  ASSERT_TRUE(broker.Start());
  TTestSubscriber live(broker.Port(), "lim07/#");
  ASSERT_TRUE(live.Ready());
  const std::string db = TempPath("a.db");
  // Every sensor above -50 °C: an alarm each.
  const TCliRun limits = RunInProcess({"history", "limits", "--db", db, "--upper", "-50"});
  ASSERT_EQ(limits.Status, 0) << limits.Err;
  EXPECT_NE(limits.Out.find("-50 °C"), std::string::npos) << limits.Out;

  TTestProcess gateway(GatewayArgs(broker.Url(), db));
  ASSERT_TRUE(WaitUntil([&] { return live.On("/reading").size() >= 2 * kDemoDevices; }, 20s))
      << gateway.Output();
  gateway.Stop(SIGKILL);
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto s = live.On("lim07/demo/status");
        return !s.empty() && s.back().Payload == "offline";
      },
      10s))
      << "no last will";

  const TReadings r = Readings(live);
  ExpectWholeCyclesInOrder(r);
  for (const auto& [key, n] : r.Count) EXPECT_EQ(n, 1);
  for (const TMqttMessage& m : live.On("/reading")) {
    const json j = json::parse(m.Payload);
    EXPECT_EQ(SchemaMismatch(j, Schema()["$defs"]["reading"]), "") << m.Payload;
    EXPECT_EQ(m.Topic, "lim07/demo/" + std::to_string(j["plant"].get<int>()) + "/reading");
    EXPECT_TRUE(j["ok"].get<bool>());
    EXPECT_EQ(j["temperatures"].size(), j["sensors"].get<std::size_t>());
  }
  const auto alarms = live.On("/alarm");
  ASSERT_FALSE(alarms.empty());
  for (const TMqttMessage& m : alarms)
    EXPECT_EQ(SchemaMismatch(json::parse(m.Payload), Schema()["$defs"]["alarm"]), "") << m.Payload;

  // A consumer that comes later finds the meta of every device and the
  // gateway's state retained.
  TTestSubscriber later(broker.Port(), "lim07/#");
  ASSERT_TRUE(WaitUntil([&] { return later.On("/meta").size() >= kDemoDevices; }, 5s));
  std::set<std::string> plants;
  for (const TMqttMessage& m : later.On("/meta")) {
    EXPECT_TRUE(m.Retained);
    const json j = json::parse(m.Payload);
    EXPECT_EQ(SchemaMismatch(j, Schema()["$defs"]["meta"]), "") << m.Payload;
    EXPECT_TRUE(j["firmware"].is_object()) << "the demo devices answer the identification";
    plants.insert(m.Topic);
  }
  EXPECT_EQ(plants.size(), std::size_t{kDemoDevices});
  const auto status = later.On("lim07/demo/status");
  ASSERT_EQ(status.size(), 1u);
  EXPECT_TRUE(status[0].Retained);
  EXPECT_EQ(status[0].Payload, "offline");
}

TEST(CliMqtt, ReadingsTakenWhileTheBrokerIsDownArriveLaterInOrder) {
  TTestBroker broker(true);
  ASSERT_TRUE(broker.Start());
  // A persistent session: what the broker takes while this subscriber
  // reconnects after the restart waits for it.
  auto sub = std::make_unique<TTestSubscriber>(broker.Port(), "lim07/#", "collector-b");
  ASSERT_TRUE(sub->Ready());
  const std::string db = TempPath("b.db");
  TTestProcess gateway(GatewayArgs(broker.Url(), db, {"--cycles", "7"}));
  ASSERT_TRUE(WaitUntil([&] { return sub->On("/reading").size() >= kDemoDevices; }, 20s))
      << gateway.Output();
  std::vector<TMqttMessage> before = sub->Messages();
  sub->Stop();
  broker.Stop();
  std::this_thread::sleep_for(2500ms);  // two or three cycles without a broker
  ASSERT_TRUE(broker.Start());
  sub = std::make_unique<TTestSubscriber>(broker.Port(), "lim07/#", "collector-b");
  ASSERT_TRUE(sub->Ready());
  const int status = gateway.Stop(0);  // waits for its end
  EXPECT_EQ(status, 0) << gateway.Output();
  EXPECT_NE(gateway.Output().find("connection to 127.0.0.1"), std::string::npos)
      << gateway.Output();
  std::this_thread::sleep_for(300ms);

  TReadings r;
  for (const TMqttMessage& m : before) {
    if (m.Topic.find("/reading") == std::string::npos) continue;
    const json j = json::parse(m.Payload);
    const std::pair<std::int64_t, int> key{j["time_ms"], j["plant"]};
    if (r.Count[key]++ == 0) r.Order.push_back(key);
  }
  const TReadings after = Readings(*sub);
  for (const auto& key : after.Order) {
    if (r.Count[key] == 0) r.Order.push_back(key);
    r.Count[key] += after.Count.at(key);
  }
  EXPECT_EQ(r.Order.size(), std::size_t{7 * kDemoDevices}) << gateway.Output();
  ExpectWholeCyclesInOrder(r);
  int duplicates = 0;
  for (const auto& [key, n] : r.Count) duplicates += n - 1;
  // At QoS 1 only what was unacknowledged when the broker went can come twice.
  EXPECT_LE(duplicates, kDemoDevices);
}

TEST(CliMqtt, ReadingsQueuedWhenTheGatewayIsKilledArriveAfterItsRestart) {
  TTestBroker broker(true);
  ASSERT_TRUE(broker.Start());
  const std::string db = TempPath("c.db");
  std::vector<std::string> args = GatewayArgs(broker.Url(), db, {"--json"});
  args.erase(std::find(args.begin(), args.end(), "--quiet"));
  TTestProcess first(args);
  const auto cycleLines = [&] {
    int n = 0;
    std::istringstream in(first.Output());
    for (std::string line; std::getline(in, line);) n += line.rfind("{\"cycle\":", 0) == 0;
    return n;
  };
  ASSERT_TRUE(
      WaitUntil([&] { return first.Output().find("mqtt: connected") != std::string::npos; }, 20s))
      << first.Output();
  const int beforeStop = cycleLines();
  broker.Stop();
  ASSERT_TRUE(WaitUntil([&] { return cycleLines() >= beforeStop + 3; }, 20s)) << first.Output();
  std::this_thread::sleep_for(300ms);  // the last cycle into the queue
  first.Stop(SIGKILL);
  const int taken = cycleLines();

  ASSERT_TRUE(broker.Start());
  TTestSubscriber sub(broker.Port(), "lim07/#");
  ASSERT_TRUE(sub.Ready());
  TTestProcess second(GatewayArgs(broker.Url(), db, {"--cycles", "1"}));
  EXPECT_EQ(second.Stop(0), 0) << second.Output();
  std::this_thread::sleep_for(300ms);
  const TReadings r = Readings(sub);
  ExpectWholeCyclesInOrder(r);
  std::set<std::int64_t> times;
  for (const auto& [key, n] : r.Count) times.insert(key.first);
  // Every cycle the first run took after the broker went (those before were
  // sent then), and the second run's one.
  EXPECT_GE(static_cast<int>(times.size()), taken - beforeStop + 1) << second.Output();
  EXPECT_NE(second.Output().find("queued"), std::string::npos) << second.Output();
}

TEST(CliMqtt, ABrokerThatCannotBeUsedIsReportedAndPollingGoesOn) {
  const std::string passwords = TempPath("passwords");
  TTestProcess({"mosquitto_passwd", "-c", "-b", passwords, "someone", "secret"}).Stop(0);
  TTestBroker broker(false, "allow_anonymous false\npassword_file " + passwords + "\n");
  ASSERT_TRUE(broker.Start());
  const int closedPort = FreeLoopbackPort();
  const struct {
    std::string Url;
    std::string Message;
  } cases[] = {
      {"mqtt://intruder:wrong@127.0.0.1:" + std::to_string(broker.Port()), "user name"},
      {"mqtt://127.0.0.1:" + std::to_string(closedPort), "Connection refused"},
      {"mqtt://no-such-broker.invalid:1883", "unknown host no-such-broker.invalid"},
  };
  std::vector<std::unique_ptr<TTestProcess>> gateways;
  for (const auto& c : cases)
    gateways.push_back(std::make_unique<TTestProcess>(
        std::vector<std::string>{CtlBinary(), "--demo", "poll", "--cycles", "2", "--period", "1000",
                                 "--no-db", "--json", "--mqtt", c.Url}));
  for (std::size_t i = 0; i < gateways.size(); ++i) {
    const int status = gateways[i]->Stop(0);
    const std::string out = gateways[i]->Output();
    EXPECT_EQ(status, 4) << "readings lost (no database queue)\n" << cases[i].Url << "\n" << out;
    EXPECT_NE(out.find(cases[i].Message), std::string::npos) << cases[i].Url << "\n" << out;
    EXPECT_NE(out.find("{\"cycle\":2"), std::string::npos) << "polling went on\n" << out;
    EXPECT_NE(out.find("not yet delivered"), std::string::npos) << out;
  }
}

TEST(CliMqtt, BadSettingsAreUsageErrorsBeforeAnythingIsPolled) {
  const struct {
    std::vector<std::string> Args;
    std::string Message;
  } cases[] = {
      {{"--demo", "poll", "--mqtt", "http://broker"}, "mqtt:// or mqtts://"},
      {{"--demo", "poll", "--mqtt", "mqtt://b", "--mqtt-qos", "3"}, "outside 0..2"},
      {{"--demo", "poll", "--mqtt-user", "u"}, "need --mqtt URL"},
      {{"--demo", "poll", "--mqtt-config", "/nonexistent/mqtt.conf"}, "cannot read"},
      {{"--demo", "poll", "--mqtt", "mqtt://b", "--mqtt-prefix", "a/#"}, "not a topic prefix"},
      {{"history", "limits", "--upper", "hot"}, "neither \"off\" nor degrees"},
  };
  for (const auto& c : cases) {
    const TCliRun r = RunInProcess(c.Args);
    EXPECT_EQ(r.Status, 2) << c.Args.back();
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
  }
}

TEST(CliMqtt, TlsBrokerIsUsedWithItsCaAndAnUnknownCaIsNamed) {
  const std::string dir = std::filesystem::path(TempPath("tls-ca.pem")).parent_path().string();
  const auto run = [](std::vector<std::string> argv) { return TTestProcess(argv).Stop(0); };
  ASSERT_EQ(run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                 "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", dir + "/tls-ca.key", "-out",
                 dir + "/tls-ca.pem", "-days", "2", "-subj", "/CN=lim07 test CA"}),
            0);
  ASSERT_EQ(run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                 "-nodes", "-keyout", dir + "/tls-server.key", "-out", dir + "/tls-server.csr",
                 "-subj", "/CN=localhost"}),
            0);
  {
    std::ofstream ext(dir + "/tls-ext.cnf");
    ext << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
  }
  ASSERT_EQ(run({"openssl", "x509", "-req", "-in", dir + "/tls-server.csr", "-CA",
                 dir + "/tls-ca.pem", "-CAkey", dir + "/tls-ca.key", "-CAcreateserial", "-out",
                 dir + "/tls-server.crt", "-days", "2", "-extfile", dir + "/tls-ext.cnf"}),
            0);
  // mosquitto started as root reads them as its own user.
  std::filesystem::permissions(dir + "/tls-server.key", std::filesystem::perms::others_read,
                               std::filesystem::perm_options::add);
  TTestBroker broker(false, "allow_anonymous true\ncafile " + dir + "/tls-ca.pem\ncertfile " + dir +
                                "/tls-server.crt\nkeyfile " + dir + "/tls-server.key\n");
  ASSERT_TRUE(broker.Start());
  // By address: "localhost" may name ::1 first, where the test broker does not listen.
  const std::string url = "mqtts://127.0.0.1:" + std::to_string(broker.Port());
  TTestProcess trusted({CtlBinary(), "--demo", "poll", "--cycles", "1", "--no-db", "--quiet",
                        "--mqtt", url, "--mqtt-cafile", dir + "/tls-ca.pem"});
  TTestProcess unknown(
      {CtlBinary(), "--demo", "poll", "--cycles", "1", "--no-db", "--quiet", "--mqtt", url});
  EXPECT_EQ(trusted.Stop(0), 0);
  EXPECT_NE(trusted.Output().find("mqtt: connected"), std::string::npos) << trusted.Output();
  EXPECT_EQ(trusted.Output().find("not yet delivered"), std::string::npos) << trusted.Output();
  EXPECT_EQ(unknown.Stop(0), 4);  // its readings never reached the broker
  EXPECT_NE(unknown.Output().find("CA certificate as cafile"), std::string::npos)
      << unknown.Output();
}

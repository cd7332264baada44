// The publisher's settings, messages and queue, and the publisher itself
// against a real mosquitto broker.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../history/HistoryTestSupport.h"
#include "Device.h"
#include "MqttTestSupport.h"
#include "Publisher.h"

using nlohmann::json;
using namespace std::chrono_literals;

TEST(MqttSettings, UrlsAndValues) {
  const struct {
    std::string Key, Value;
    std::string Host, User, Password;
    int Port;
    bool Tls;
    std::string Error;  // "" when accepted
  } cases[] = {
      {"url", "mqtt://broker.plant", "broker.plant", "", "", 1883, false, ""},
      {"url", "mqtts://broker:9000/", "broker", "", "", 9000, true, ""},
      {"url", "mqtt://gw:p%40ss@10.0.0.5:1884", "10.0.0.5", "gw", "p@ss", 1884, false, ""},
      {"url", "mqtt://[::1]:1885", "::1", "", "", 1885, false, ""},
      {"url", "mqtts://broker", "broker", "", "", 8883, true, ""},
      {"url", "tcp://broker", "", "", "", 0, false, "mqtt:// or mqtts://"},
      {"url", "mqtt://broker/lim07", "", "", "", 0, false, "has a path"},
      {"url", "mqtt://:1883", "", "", "", 0, false, "names no host"},
      {"url", "mqtt://broker:70000", "", "", "", 0, false, "outside 1..65535"},
      {"qos", "2x", "", "", "", 0, false, "not a whole number"},
      {"prefix", "/plant", "", "", "", 0, false, "not a topic prefix"},
      {"colour", "red", "", "", "", 0, false, "unknown setting"},
  };
  for (const auto& c : cases) {
    TMqttSettings s;
    try {
      SetMqttSetting(s, c.Key, c.Value);
      CompleteMqttSettings(s, "line");
      EXPECT_EQ(c.Error, "") << c.Value;
      EXPECT_EQ(s.Host, c.Host);
      EXPECT_EQ(s.Port, c.Port);
      EXPECT_EQ(s.Tls, c.Tls);
      EXPECT_EQ(s.User, c.User);
      EXPECT_EQ(s.Password, c.Password);
    } catch (const EMqttSettings& e) {
      EXPECT_NE(c.Error, "") << c.Value << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.Error), std::string::npos) << e.what();
    }
  }
}

TEST(MqttSettings, FileThenEnvironmentThenOptionsAndLineDefaults) {
  TTempFolder folder;
  {
    std::ofstream f(folder.File("mqtt.conf"));
    f << "# the plant's broker\nurl = mqtt://file-user@broker:1884\n\nqos = 2\nprefix = plant/a\n";
  }
  ::setenv("LIM07_MQTT_USER", "env-user", 1);
  TMqttSettings s;
  ReadMqttSettingsFile(s, folder.File("mqtt.conf"));
  ReadMqttSettingsEnvironment(s);
  ::unsetenv("LIM07_MQTT_USER");
  SetMqttSetting(s, "qos", "0");
  CompleteMqttSettings(s, "Элеватор/№1+");
  EXPECT_EQ(s.User, "env-user");
  EXPECT_EQ(s.Qos, 0);
  EXPECT_EQ(s.Prefix, "plant/a");
  EXPECT_EQ(s.ClientId.rfind("lim07-", 0), 0u);
  EXPECT_EQ(s.ClientId.find_first_not_of(
                "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-"),
            std::string::npos);

  TMqttSettings d;
  SetMqttSetting(d, "url", "mqtt://b");
  CompleteMqttSettings(d, "Элеватор/№1+");
  EXPECT_EQ(d.Prefix, "lim07/Элеватор_№1_");

  {
    std::ofstream f(folder.File("bad.conf"));
    f << "url = mqtt://b\nqos: 1\n";
  }
  TMqttSettings bad;
  try {
    ReadMqttSettingsFile(bad, folder.File("bad.conf"));
    ADD_FAILURE() << "a line without '=' was taken";
  } catch (const EMqttSettings& e) {
    EXPECT_NE(std::string(e.what()).find("bad.conf:2"), std::string::npos) << e.what();
  }
}

TEST(MqttMessages, ReadingMarksFaultsAndMissingValuesAsNull) {
  TDeviceReading r = HealthyReading(1201, 4, -2.5);
  r.Temperatures[1] = kFaultTemperatureA;
  r.Temperatures[2] = kNoDataTemperature;
  r.Temperatures[3] = kFaultTemperatureB;
  auto items = OutboxReadings(*Cycle(1'700'000'000'123, 3, {r}));
  ASSERT_EQ(items.size(), 1u);
  json j = json::parse(ReadingJson(items[0]));
  EXPECT_EQ(j["time"], "2023-11-14T22:13:20.123Z");
  EXPECT_EQ(j["temperatures"], json::parse("[-2.5,null,null,null]"));
  EXPECT_EQ(j["temperature_flags"], json::parse(R"(["ok","fault","no_data","fault"])"));
  EXPECT_EQ(j["level_dm"], 57);
  EXPECT_TRUE(j["ok"].get<bool>());

  // A failed read: nothing it did not deliver is given as a value.
  SetPollOutcomes(r, 0, {{"Чтение уровня", "Нет связи с прибором", false}});
  r.LevelConfirmed = r.TemperaturesConfirmed = false;
  items = OutboxReadings(*Cycle(1'700'000'001'000, 4, {r}));
  j = json::parse(ReadingJson(items[0]));
  EXPECT_FALSE(j["ok"].get<bool>());
  EXPECT_EQ(j["result"], "Нет связи с прибором");
  EXPECT_TRUE(j["level_dm"].is_null());
  EXPECT_EQ(j["temperatures"], json::parse("[null,null,null,null]"));
}

TEST(HistoryOutbox, KeepsItemsInOrderAcrossReopeningAndDropsTheOldest) {
  TTempFolder folder;
  const std::string path = folder.File("h.db");
  TAlarmChange alarm;
  alarm.Alarm.PlantNumber = 1202;
  alarm.Alarm.Sensor = 3;
  alarm.Alarm.RaisedMs = 2'000;
  std::vector<TOutboxItem> items = OutboxReadings(
      *Cycle(1'000, 1, {HealthyReading(1201, 32, 21.5), HealthyReading(1202, 0, 0, 1)}));
  items.push_back(AlarmMessage(alarm));
  for (auto& i : OutboxReadings(*Cycle(3'000, 2, {HealthyReading(1201, 32, 22)})))
    items.push_back(i);
  for (std::size_t n = 0; n < items.size(); ++n) items[n].Seq = static_cast<std::int64_t>(n + 1);
  {
    THistoryStore store(path);
    THistoryOutbox box(store, "mqtt:a");
    box.Append(items);
    THistoryOutbox other(store, "mqtt:b");
    EXPECT_EQ(other.Count(), 0);
  }
  THistoryStore store(path);
  THistoryOutbox box(store, "mqtt:a");
  const auto back = box.Fetch(0, 100);
  ASSERT_EQ(back.size(), items.size());
  for (std::size_t n = 0; n < items.size(); ++n) {
    EXPECT_EQ(back[n].Seq, items[n].Seq);
    if (items[n].Kind == TOutboxItem::TKind::Reading)
      EXPECT_EQ(ReadingJson(back[n]), ReadingJson(items[n]));
    else
      EXPECT_EQ(back[n].Topic + back[n].Payload, items[n].Topic + items[n].Payload);
  }
  EXPECT_EQ(box.Fetch(2, 1).front().Seq, 3);
  EXPECT_EQ(box.DropOlderThan(2'500), 3);  // both readings of 1 000 and the alarm of 2 000
  EXPECT_EQ(box.MinSeq(), 4);
  box.Remove(4);
  EXPECT_EQ(box.Count(), 0);
}

namespace {

TPublisherOptions Options(const TTestBroker& broker, const std::string& db) {
  TPublisherOptions o;
  SetMqttSetting(o.Mqtt, "url", broker.Url());
  SetMqttSetting(o.Mqtt, "client-id", "publisher-test");
  SetMqttSetting(o.Mqtt, "retry-max", "1");
  CompleteMqttSettings(o.Mqtt, "test");
  o.LineName = "test";
  o.DatabasePath = db;
  return o;
}

}  // namespace

// Cycles submitted while there is no broker wait in the database, survive
// the publisher's end, and go out oldest first once the broker is there.
TEST(Publisher, QueuesWithoutABrokerAcrossItsOwnRestartAndDeliversInOrder) {
  TTempFolder folder;
  TTestBroker broker;
  const std::string db = folder.File("h.db");
  const std::int64_t base = UtcNowMs() - 60'000;
  {
    TPublisher publisher(Options(broker, db));
    for (int c = 1; c <= 20; ++c)
      publisher.Submit(Cycle(base + 1'000 * c, static_cast<std::uint64_t>(c),
                             {HealthyReading(1201, 8, 20), HealthyReading(1202, 8, 20)}));
    publisher.WaitQueued();
    const TPublisherStatus s = publisher.Status();
    EXPECT_FALSE(s.Connected);
    EXPECT_TRUE(s.Persistent);
    EXPECT_EQ(s.Queued, 40);
  }
  ASSERT_TRUE(broker.Start());
  TTestSubscriber sub(broker.Port(), "lim07/test/#");
  ASSERT_TRUE(sub.Ready());
  TPublisher publisher(Options(broker, db));
  publisher.Submit(
      Cycle(base + 21'000, 21, {HealthyReading(1201, 8, 20), HealthyReading(1202, 8, 20)}));
  ASSERT_TRUE(publisher.Drain(10s));
  EXPECT_EQ(publisher.Status().Delivered, 42u);
  ASSERT_TRUE(WaitUntil([&] { return sub.On("/reading").size() >= 42; }, 5s));
  const auto readings = sub.On("/reading");
  ASSERT_EQ(readings.size(), 42u);
  for (std::size_t i = 0; i < readings.size(); ++i) {
    const json j = json::parse(readings[i].Payload);
    EXPECT_EQ(j["time_ms"], base + 1'000 * static_cast<std::int64_t>(i / 2 + 1));
    EXPECT_EQ(j["plant"], 1201 + static_cast<int>(i % 2));
  }
}

// Left queued beyond the bound (the broker away for longer than queue-days):
// dropped at the start, counted and logged; the rest still goes out.
TEST(Publisher, DropsWhatIsOlderThanTheBoundCountedAndLogged) {
  TTempFolder folder;
  TTestBroker broker;
  ASSERT_TRUE(broker.Start());
  const std::string db = folder.File("h.db");
  const std::int64_t now = UtcNowMs();
  {
    THistoryStore store(db);
    THistoryOutbox box(store, "mqtt:lim07/test");
    std::vector<TOutboxItem> items;
    for (const std::int64_t t : {now - 3 * 86'400'000LL, now - 2 * 86'400'000LL, now - 60'000LL})
      for (auto& i : OutboxReadings(*Cycle(t, 1, {HealthyReading(1201, 4, 20)})))
        items.push_back(i);
    for (std::size_t n = 0; n < items.size(); ++n) items[n].Seq = static_cast<std::int64_t>(n + 1);
    box.Append(items);
  }
  TPublisherOptions options = Options(broker, db);
  SetMqttSetting(options.Mqtt, "queue-days", "1");
  std::mutex mutex;
  std::string log;
  options.Log = [&](const std::string& line) {
    std::lock_guard lock(mutex);
    log += line + "\n";
  };
  TPublisher publisher(std::move(options));
  ASSERT_TRUE(publisher.Drain(10s));
  EXPECT_EQ(publisher.Status().Dropped, 2u);
  EXPECT_EQ(publisher.Status().Delivered, 1u);
  std::lock_guard lock(mutex);
  EXPECT_NE(log.find("2 queued message(s) older than 1 days dropped"), std::string::npos) << log;
}

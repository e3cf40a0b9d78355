#include "records/record_json.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace orvane::records {
namespace {

TEST(WriteRecordJson, WritesEveryFieldInNumberOrder) {
  EXPECT_EQ(*WriteRecordJson(launcher::SystemStats()),
            R"({"cpu_model":"","core_count":0,"avg_load1":0,"avg_load5":0,"avg_load15":0,"used_memory":0,)"
            R"("total_memory":0,"used_memory_percent":0,"total_disk":0,"used_disk":0})");

  launcher::SystemStats s;
  s.set_total_disk(std::numeric_limits<std::uint64_t>::max());
  s.set_avg_load1(12.5);
  s.set_avg_load5(100);
  s.set_avg_load15(0.0000001);
  s.set_core_count(-3);
  s.set_cpu_model("Ünïcode \"q\" \\ \n\x01");
  EXPECT_EQ(*WriteRecordJson(s),
            R"({"cpu_model":"Ünïcode \"q\" \\ \n\u0001","core_count":-3,"avg_load1":12.5,"avg_load5":100,)"
            R"("avg_load15":1e-7,"used_memory":0,"total_memory":0,"used_memory_percent":0,)"
            R"("total_disk":18446744073709551615,"used_disk":0})");
}

TEST(WriteRecordJson, EmptyRepeatedFieldsAreNull) {
  EXPECT_EQ(*WriteRecordJson(launcher::VNodeConfig()), R"({"enabled":false,"nodes":null})");
  launcher::OrvaneInfo info;
  EXPECT_NE(WriteRecordJson(info)->find(R"("ip_addresses":null)"), std::string::npos);
  info.add_ip_addresses("10.0.0.1");
  info.add_ip_addresses("::1");
  EXPECT_NE(WriteRecordJson(info)->find(R"("ip_addresses":["10.0.0.1","::1"])"), std::string::npos);

  launcher::VNodeConfig v;
  v.set_enabled(true);
  auto* n = v.add_nodes();
  n->set_id("7");
  n->set_name("工位七");
  EXPECT_EQ(*WriteRecordJson(v), R"({"enabled":true,"nodes":[{"id":"7","name":"工位七","uuid":""}]})");
}

TEST(WriteRecordJson, NonFiniteDoubleFailsTheWholeRecord) {
  launcher::SystemStats s;
  s.set_used_memory_percent(std::nan(""));
  EXPECT_FALSE(WriteRecordJson(s).has_value());
  std::string out = "x";
  EXPECT_FALSE(AppendRecordJson(out, s));
}

TEST(WriteRecordJson, InvalidUtf8IsReplacedSoTheTextStaysJson) {
  launcher::OrvaneLog log;
  log.set_content(
      "a\xFF"
      "b");
  EXPECT_EQ(*WriteRecordJson(log),
            "{\"content\":\"a\xEF\xBF\xBD"
            "b\"}");
}

TEST(ReadRecordJson, OnlyGivenKeysAreSetAndUnknownOnesIgnored) {
  launcher::OrvaneConfig c;
  c.set_uuid("old value that must go");
  ASSERT_TRUE(ReadRecordJson(R"({"vnc_port":5900,"no_such_key":[1,{"a":2}]})", c).ok());
  launcher::OrvaneConfig expected;
  expected.set_vnc_port(5900);
  EXPECT_EQ(c.SerializeAsString(), expected.SerializeAsString());

  ASSERT_TRUE(ReadRecordJson(R"({"uuid":null,"VNC_Port":1,"Friendly_Name":"x","mq_tls":true,)"
                             R"("offline_cache_limit":18446744073709551615})",
                             c)
                  .ok());
  EXPECT_EQ(c.uuid(), "");
  EXPECT_EQ(c.vnc_port(), 1u);
  EXPECT_EQ(c.friendly_name(), "x");
  EXPECT_TRUE(c.mq_tls());
  EXPECT_EQ(c.offline_cache_limit(), std::numeric_limits<std::uint64_t>::max());
}

TEST(ReadRecordJson, ReadsRepeatedAndNestedRecords) {
  launcher::VNodeConfig v;
  ASSERT_TRUE(
      ReadRecordJson(R"({"enabled":true,"nodes":[{"id":"1","name":"一"},{"ID":"2","uuid":"u"}]})", v).ok());
  ASSERT_EQ(v.nodes_size(), 2);
  EXPECT_EQ(v.nodes(0).name(), "一");
  EXPECT_EQ(v.nodes(1).id(), "2");
  EXPECT_EQ(v.nodes(1).uuid(), "u");
  ASSERT_TRUE(ReadRecordJson(R"({"nodes":null})", v).ok());
  EXPECT_EQ(v.nodes_size(), 0);
}

TEST(ReadRecordJson, StrictValuesFailNamingTheField) {
  const struct {
    const char* json;
    const char* mentions;
  } cases[] = {
      {R"({"vnc_port":"5900"})", "\"vnc_port\""},
      {R"({"vnc_port":-1})", "\"vnc_port\""},
      {R"({"vnc_port":5900.5})", "\"vnc_port\""},
      {R"({"vnc_port":5900.0})", "\"vnc_port\""},
      {R"({"vnc_port":5e3})", "\"vnc_port\""},
      {R"({"vnc_port":4294967296})", "\"vnc_port\""},
      {R"({"offline_cache_limit":18446744073709551616})", "\"offline_cache_limit\""},
      {R"({"mq_tls":1})", "\"mq_tls\""},
      {R"({"mq_tls":"true"})", "\"mq_tls\""},
      {R"({"uuid":5})", "\"uuid\""},
      {R"({"uuid":["a"]})", "\"uuid\""},
      {R"({"loglevel":true})", "\"loglevel\""},
      {"{\"vnc_port\":1,", "position"},
      {"[1,2]", "object"},
      {"", "position"},
      {R"({"a":1} x)", "position"},
  };
  for (const auto& c : cases) {
    launcher::OrvaneConfig config;
    config.set_uuid("kept");
    auto err = ReadRecordJson(c.json, config);
    ASSERT_FALSE(err.ok()) << c.json;
    EXPECT_NE(err.error().find(c.mentions), std::string::npos) << c.json << " -> " << err.error();
    EXPECT_EQ(config.uuid(), "kept") << "a failed read must change nothing: " << c.json;
  }
  const struct {
    const char* json;
    const char* mentions;
  } nested[] = {
      {R"({"nodes":[{"id":"1"},{"id":7}]})", "\"nodes[1].id\""},
      {R"({"nodes":{"id":"1"}})", "\"nodes\""},
      {R"({"nodes":["x"]})", "\"nodes[0]\""},
      {R"({"enabled":null,"nodes":[{"name":false}]})", "\"nodes[0].name\""},
  };
  for (const auto& c : nested) {
    launcher::VNodeConfig v;
    auto err = ReadRecordJson(c.json, v);
    ASSERT_FALSE(err.ok()) << c.json;
    EXPECT_NE(err.error().find(c.mentions), std::string::npos) << c.json << " -> " << err.error();
  }
  launcher::OrvaneStatus status;
  EXPECT_FALSE(ReadRecordJson(R"({"cmd_queue_length":9223372036854775808})", status).ok());
  EXPECT_TRUE(ReadRecordJson(R"({"cmd_queue_length":-9223372036854775808})", status).ok());
  EXPECT_EQ(status.cmd_queue_length(), std::numeric_limits<std::int64_t>::min());
}

TEST(ReadRecordJson, WhatIsWrittenReadsBackTheSame) {
  launcher::OrvaneConfig c;
  c.set_uuid("u-1");
  c.set_vnc_port(65535);
  c.set_offline_cache_limit(12345678901234ull);
  c.set_friendly_name("前台 \"A\"");
  c.set_data_logging(true);
  launcher::OrvaneConfig back;
  ASSERT_TRUE(ReadRecordJson(*WriteRecordJson(c), back).ok());
  EXPECT_EQ(back.SerializeAsString(), c.SerializeAsString());
}

TEST(TextForm, OneLineAndMasked) {
  launcher::OrvaneConfig c;
  c.set_uuid("u");
  c.set_vnc_password("secret-vnc");
  c.set_mq_token("secret-token");
  c.set_friendly_name("工位");
  EXPECT_EQ(TextForm(c),
            R"(uuid: "u" vnc_password: "secret-vnc" mq_token: "secret-token" friendly_name: "工位")");
  const std::string masked = MaskedTextForm(c);
  EXPECT_EQ(masked, R"(uuid: "u" vnc_password: "******" mq_token: "******" friendly_name: "工位")");
  EXPECT_EQ(TextForm(launcher::OrvaneStatus()), "");
}

TEST(TextForm, CredentialsInTheBrokerUrlAreMasked) {
  const std::pair<const char*, const char*> cases[] = {
      {"mqtt://user:pa55word@broker:1883", "mqtt://******@broker:1883"},
      {"tcp://user@broker:1883/path?q=1", "tcp://******@broker:1883/path?q=1"},
      {"mqtts://u:p@ss:w@rd@broker", "mqtts://******@broker"},  // the last "@" ends the user-info
      {"ws://:secret@broker/mqtt", "ws://******@broker/mqtt"},
      {"user:secret@broker:1883", "******@broker:1883"},     // no scheme: the authority starts the text
      {"mqtt://broker:1883/a@b", "mqtt://broker:1883/a@b"},  // "@" in the path is no user-info
      {"mqtt://broker:1883?who=a@b", "mqtt://broker:1883?who=a@b"},
      {"mqtt://broker:1883", "mqtt://broker:1883"},
      {"192.168.1.5:1883", "192.168.1.5:1883"},
      {"", ""},
  };
  for (const auto& [url, masked] : cases) {
    EXPECT_EQ(MaskUrlUserInfo(url), masked) << url;
    launcher::OrvaneConfig c;
    c.set_mq_url(url);
    launcher::OrvaneConfig expected;
    expected.set_mq_url(masked);
    EXPECT_EQ(MaskedTextForm(c), TextForm(expected)) << url;
  }
}

}  // namespace
}  // namespace orvane::records

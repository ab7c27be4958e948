/* End-to-end tests of snmp_web_bridge: the program runs as a child process on a high port and
 * forwards to a fake of the HTTP service on another high port. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/snmp_web_bridge/bridge_auth.h"
#include "tests/bridge/bridge_test_support.h"
#include "tests/http_intake/loopback_clients.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using namespace bridge_test;

constexpr std::string_view kJsonHeader = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
constexpr std::string_view kPageHeader =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n\r\n";
constexpr std::string_view kNoContent = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";

/* A fake service that answers every request with {"ret":0,"msg":"success","path":...,"query":...}. */
fake_service::handler echo_handler() {
    return [](const std::string &path, const std::string &query) -> std::optional<std::string> {
        return R"({"ret":0,"msg":"success","path":")" + path + R"(","query":")" + query + "\"}";
    };
}

/* The /log answer, parsed into its lines. */
std::vector<std::string> log_lines(uint16_t port) {
    const std::string reply = http_get(port, "/log");
    const auto parsed = parse_json(body_of(reply));
    EXPECT_TRUE(parsed.has_value()) << reply;
    std::vector<std::string> lines;
    if (parsed) {
        for (const auto &item : parsed->items) {
            lines.push_back(item.text);
        }
    }
    return lines;
}

size_t lines_containing(const std::vector<std::string> &lines, std::string_view needle) {
    size_t n = 0;
    for (const auto &line : lines) {
        n += line.find(needle) != std::string::npos ? 1 : 0;
    }
    return n;
}

/* The /log lines once they satisfy ready (or after 2 s). A request's own line is written after its
 * connection closed, so it can lag a moment behind the answer. */
std::vector<std::string> log_lines_when(uint16_t port,
                                        const std::function<bool(const std::vector<std::string> &)> &ready) {
    std::vector<std::string> lines;
    wait_until(
        [&] {
            lines = log_lines(port);
            return ready(lines);
        },
        2s);
    return lines;
}

/* The /log lines once each needle appears in them. */
std::vector<std::string> log_lines_with(uint16_t port, const std::vector<std::string_view> &needles) {
    return log_lines_when(port, [&](const std::vector<std::string> &lines) {
        return std::all_of(needles.begin(), needles.end(),
                           [&](std::string_view n) { return lines_containing(lines, n) > 0; });
    });
}

class BridgeE2E : public ::testing::Test {
protected:
    void start(fake_service::handler h = echo_handler()) {
        service_ = std::make_unique<fake_service>(std::move(h));
        ASSERT_TRUE(service_->ok());
        bridge_ = std::make_unique<bridge_process>(free_tcp_port(), service_->port());
        ASSERT_TRUE(bridge_->ready()) << bridge_->stderr_text();
    }
    void TearDown() override {
        bridge_.reset();
        service_.reset();
    }
    uint16_t port() const { return bridge_->port(); }

    std::unique_ptr<fake_service> service_;
    std::unique_ptr<bridge_process> bridge_;
};

TEST_F(BridgeE2E, ServesThePageStatusAndIcon) {
    start();
    const std::string page = http_get(port(), "/");
    ASSERT_TRUE(page.starts_with(kPageHeader)) << page.substr(0, 200);
    EXPECT_EQ(kPageHeader.size(), 78u);
    EXPECT_NE(page.find("<title>"), std::string::npos);
    EXPECT_NE(page.find("状态：加载中..."), std::string::npos);
    EXPECT_NE(page.find("</html>"), std::string::npos);
    EXPECT_TRUE(http_get(port(), "/no/such/path?x=1").starts_with(kPageHeader));
    EXPECT_TRUE(http_exchange(port(), "POST /snmp_get?ip=1.2.3.4 HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc")
                    .starts_with(kPageHeader))
        << "a POST gets the page and is not forwarded";

    const std::string status = http_get(port(), "/status");
    EXPECT_EQ(status, std::string(kJsonHeader) + R"({"running":1,"mode":"full-bridge"})");

    const std::string icon = http_get(port(), "/favicon.ico");
    EXPECT_EQ(icon, kNoContent);
    EXPECT_EQ(icon.size(), 46u);

    const auto lines = log_lines_when(port(), [](const std::vector<std::string> &l) {
        return lines_containing(l, "已返回Web主页") == 3 && lines_containing(l, "请求：状态查询") == 1;
    });
    EXPECT_EQ(lines_containing(lines, "已返回Web主页"), 3u);
    EXPECT_EQ(lines_containing(lines, "请求：状态查询"), 1u);
    EXPECT_EQ(lines_containing(lines, "新客户端请求接入"), 4u) << "the icon and /log leave no line";
    EXPECT_TRUE(service_->request_lines().empty()) << "nothing of this reaches the service";

    /* Every log line also went to the console and to bridge.log in the working directory. */
    std::ifstream file(bridge_->dir() / "bridge.log");
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(count_of(text.str(), "[BRIDGE] "), lines.size());
    EXPECT_NE(text.str().find("Web网桥启动成功，监听端口 " + std::to_string(port())), std::string::npos);
    EXPECT_NE(bridge_->stdout_text().find(" SNMP NMS Web 网桥【全透传无限制版】\n"), std::string::npos);
    EXPECT_EQ(count_of(bridge_->stdout_text(), "已返回Web主页"), 3u);
}

TEST_F(BridgeE2E, ShortPathsAreForwardedToTheServicePaths) {
    start();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/agent_add?ip=10.0.0.5&port=161&version=1&community=public",
         "/api_snmp_agent_create?ip=10.0.0.5&port=161&version=1&community=public"},
        {"/agent_remove?ip=10.0.0.5&port=161", "/api_snmp_agent_remove?ip=10.0.0.5&port=161"},
        {"/agent_exist?port=162&ip=10.0.0.5", "/api_snmp_agent_exist?ip=10.0.0.5&port=162"},
        {"/agent_list", "/api_snmp_get_agent_list"},
        {"/user_add?ip=1.2.3.4&port=161&username=admin&auth_alg=2&auth_pass=authpass1&priv_alg=2&priv_pass=privpass1",
         "/api_snmp_user_add?ip=1.2.3.4&port=161&username=admin&auth_alg=2&auth_pass=authpass1&priv_alg=2"
         "&priv_pass=privpass1"},
        {"/user_remove?ip=1.2.3.4&port=161&username=admin",
         "/api_snmp_user_remove?ip=1.2.3.4&port=161&username=admin"},
        {"/user_list?ip=1.2.3.4&port=161", "/api_snmp_get_user_list?ip=1.2.3.4&port=161"},
        {"/snmp_get?ip=10.0.0.5&port=161&oid=1.3.6.1.2.1.1.1.0%2C1.3.6.1.2.1.1.3.0",
         "/api_snmp_get?ip=10.0.0.5&port=161&username=&oid=1.3.6.1.2.1.1.1.0,1.3.6.1.2.1.1.3.0"},
        {"/snmp_getnext?ip=10.0.0.5&port=161&username=u1&oid=1.3.6.1.2.1.1",
         "/api_snmp_getnext?ip=10.0.0.5&port=161&username=u1&oid=1.3.6.1.2.1.1"},
        {"/snmp_getbulk?ip=10.0.0.5&port=161&oid=1.3.6.1.2.1.1&non_repeat=0&max_repeat=5",
         "/api_snmp_get_bulk?ip=10.0.0.5&port=161&username=&oid=1.3.6.1.2.1.1&non_repeat=0&max_repeat=5"},
        {"/snmp_set?ip=10.0.0.5&port=161&oid=1.3.6.1.4.1.12345.1.2&type=integer&value=1",
         "/api_snmp_set?ip=10.0.0.5&port=161&username=&oid=1.3.6.1.4.1.12345.1.2&type=integer&value=1"},
        {"/trap_list", "/api_snmp_trap_list"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto &[target, forwarded] = cases[i];
        const std::string reply = http_get(port(), target);
        ASSERT_TRUE(service_->wait_requests(i + 1, 2s)) << target;
        EXPECT_EQ(service_->request_lines().back(), "GET " + forwarded + " HTTP/1.1") << target;
        /* The service's body comes back as it is, under the bridge's JSON header. */
        ASSERT_TRUE(reply.starts_with(kJsonHeader)) << reply;
        const auto answer = parse_json(body_of(reply));
        ASSERT_TRUE(answer.has_value()) << reply;
        EXPECT_EQ((*answer)["path"].text, forwarded.substr(0, forwarded.find('?')));
    }

    const auto lines = log_lines_with(port(), {"请求：添加Agent", "请求：删除Agent", "请求：检查Agent", "请求：Agent列表",
                                               "请求：添加SNMPv3用户", "请求：删除SNMPv3用户", "请求：SNMPv3用户列表",
                                               "请求：SNMP GET |", "请求：SNMP GETNEXT", "请求：SNMP GETBULK",
                                               "请求：SNMP SET"});
    EXPECT_EQ(lines_containing(lines, "请求：添加Agent | ip=10.0.0.5 port=161 ver=1 com=***"), 1u);
    EXPECT_EQ(lines_containing(lines, "API /api_snmp_agent_create?ip=10.0.0.5&port=161&version=1&community=*** → "), 1u);
    EXPECT_EQ(lines_containing(lines, "请求：检查Agent | ip=10.0.0.5 port=162"), 1u);
    EXPECT_EQ(lines_containing(lines, "请求：Agent列表"), 1u);
    EXPECT_EQ(lines_containing(lines, "请求：添加SNMPv3用户 | ip=1.2.3.4 port=161 user=admin auth_alg=2 priv_alg=2"), 1u);
    for (const auto &line : lines) {
        /* (The fake service echoes the query in its answer, which the API line shows.) */
        const std::string logged = line.substr(0, line.find(" → 响应："));
        EXPECT_EQ(logged.find("authpass1"), std::string::npos) << "passwords never reach the log: " << line;
        EXPECT_EQ(logged.find("privpass1"), std::string::npos) << line;
        EXPECT_EQ(logged.find("public"), std::string::npos) << "nor communities: " << line;
    }
    EXPECT_EQ(lines_containing(lines, "API /api_snmp_user_add?ip=1.2.3.4&port=161&username=admin&auth_alg=2"
                                      "&auth_pass=***&priv_alg=2&priv_pass=*** → 响应："),
              1u);
    EXPECT_EQ(lines_containing(lines, "请求：SNMP GET | ip=10.0.0.5 port=161 oid=1.3.6.1.2.1.1.1.0,1.3.6.1.2.1.1.3.0"),
              1u);
    EXPECT_EQ(lines_containing(lines, "请求：SNMP SET | ip=10.0.0.5 port=161 oid=1.3.6.1.4.1.12345.1.2 type=integer val=1"),
              1u);
    EXPECT_EQ(lines_containing(lines, "[GETBULK_BRIDGE_INPUT] ip=10.0.0.5 port=161 user= non_repeat=0 max_repeat=5 "
                                      "oid=1.3.6.1.2.1.1"),
              1u);
    EXPECT_EQ(lines_containing(lines, "[GETBULK_FORWARD_URL] /api_snmp_get_bulk?ip=10.0.0.5"), 1u);
    EXPECT_EQ(lines_containing(lines, "请求：SNMP GETBULK | ip=10.0.0.5 port=161 oid=1.3.6.1.2.1.1 nr=0 mr=5 "
                                      "后端返回={\"ret\":0"),
              1u);
    EXPECT_EQ(lines_containing(lines, "API /api_snmp_get_agent_list → 响应：{\"ret\":0,\"msg\":\"success\""), 1u);
    EXPECT_EQ(lines_containing(lines, "api_snmp_trap_list"), 0u) << "the polled notification list is not logged";
    EXPECT_EQ(lines_containing(lines, "新客户端请求接入"), cases.size() - 1);
}

TEST_F(BridgeE2E, ValuesCannotAddChangeOrCutForwardedParameters) {
    start();
    /* After decoding: community "a&port=9#x y%z", OID list with a blank, name lookalikes. */
    http_get(port(), "/agent_add?xip=6.6.6.6&ip=10.0.0.5&port=161&version=1&community=a%26port%3D9%23x+y%25z");
    http_get(port(), "/snmp_set?ip=10.0.0.5&port=161&oid=1.3.6.1.2.1.1.5.0&type=octet_string&value=hello%20world");
    ASSERT_TRUE(service_->wait_requests(2, 2s));
    const auto seen = service_->request_lines();
    EXPECT_EQ(seen[0], "GET /api_snmp_agent_create?ip=10.0.0.5&port=161&version=1&community=a%26port%3D9%23x%20y%25z "
                       "HTTP/1.1");
    EXPECT_EQ(seen[1], "GET /api_snmp_set?ip=10.0.0.5&port=161&username=&oid=1.3.6.1.2.1.1.5.0&type=octet_string"
                       "&value=hello%20world HTTP/1.1")
        << "a blank no longer ends the forwarded query";
}

TEST_F(BridgeE2E, LogListIsValidJsonForAnyValue) {
    start();
    /* A SET value with a quote, a backslash, control characters and bytes that are not UTF-8. */
    http_get(port(), "/snmp_set?ip=1.2.3.4&port=161&oid=1.3&type=octet_string&value=q%22b%5Cc%01t%09m%00%1B%FF%FE");
    log_lines_with(port(), {"请求：SNMP SET"});
    const std::string reply = http_get(port(), "/log");
    const std::string head = reply.substr(0, reply.find("\r\n\r\n") + 4);
    const std::string body = body_of(reply);
    EXPECT_EQ(head, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n");
    const auto parsed = parse_json(body);
    ASSERT_TRUE(parsed.has_value()) << body;
    std::string set_line;
    for (const auto &item : parsed->items) {
        if (item.text.find("请求：SNMP SET") != std::string::npos) {
            set_line = item.text;
        }
    }
    EXPECT_TRUE(set_line.ends_with("val=q\"b\\c\x01t\tm\0\x1b\xc3\xbf\xc3\xbe"s)) << set_line;
    EXPECT_NE(body.find(R"(val=q\"b\\c\u0001t\tm\u0000\u001b\u00ff\u00fe")"), std::string::npos) << body;
}

TEST_F(BridgeE2E, LogKeepsTheLast100Lines) {
    start();
    for (int i = 0; i < 60; ++i) {
        http_get(port(), "/status"); /* two lines each */
    }
    const auto lines = log_lines_when(port(), [](const std::vector<std::string> &l) {
        return !l.empty() && l.back().ends_with("请求：状态查询");
    });
    ASSERT_EQ(lines.size(), 100u);
    EXPECT_EQ(lines_containing(lines, "连接池初始化完成"), 0u) << "the first lines were pushed out";
    EXPECT_EQ(lines_containing(lines, "Web网桥启动成功"), 0u);
    EXPECT_TRUE(lines.back().ends_with("请求：状态查询"));
    EXPECT_TRUE(lines.front().starts_with("[BRIDGE] 20"));
}

TEST_F(BridgeE2E, RelaysLargeAndSlowAnswersWhole) {
    const std::string big_list = [] {
        std::string body = R"({"ret":0,"msg":"success","total":128,"list":[)";
        for (int i = 0; i < 128; ++i) {
            body += i == 0 ? "" : ",";
            body += std::string(R"({"ip":"10.0.)") + std::to_string(i) +
                    R"(.1","port":161,"version":1,"timeout":3000,"max_retry":3})";
        }
        return body + "]}";
    }();
    start([&](const std::string &path, const std::string &) -> std::optional<std::string> {
        if (path == "/api_snmp_get") {
            std::this_thread::sleep_for(1500ms); /* an agent that answers late */
            return R"({"ret":0,"msg":"success","data":[]})";
        }
        if (path == "/api_snmp_getnext") {
            return std::nullopt; /* closes without an answer */
        }
        return big_list;
    });
    ASSERT_GT(big_list.size(), 8192u);
    EXPECT_EQ(body_of(http_get(port(), "/agent_list")), big_list) << "never cut";
    EXPECT_EQ(body_of(http_get(port(), "/snmp_get?ip=1.2.3.4&oid=1.3")), R"({"ret":0,"msg":"success","data":[]})");
    EXPECT_EQ(body_of(http_get(port(), "/snmp_getnext?ip=1.2.3.4&oid=1.3")), R"({"ret":-1,"msg":"no data"})");
}

TEST(BridgeE2EService, OfflineAndBackOnline) {
    const uint16_t service_port = free_tcp_port();
    bridge_process bridge(free_tcp_port(), service_port);
    ASSERT_TRUE(bridge.ready()) << bridge.stderr_text();
    /* The health state starts reachable: the first request tries and fails to connect. */
    EXPECT_EQ(body_of(http_get(bridge.port(), "/snmp_get?ip=1.2.3.4&oid=1.3")), R"({"ret":-98,"msg":"connect failed"})");
    /* After the next health check the bridge answers at once. */
    ASSERT_TRUE(wait_until([&] { return count_of(bridge.stdout_text(), "后端NMS服务已断开") == 1; }, 4s));
    EXPECT_EQ(body_of(http_get(bridge.port(), "/snmp_get?ip=1.2.3.4&oid=1.3")), R"({"ret":-99,"msg":"NMS offline"})");
    EXPECT_EQ(body_of(http_get(bridge.port(), "/trap_list")), R"({"ret":-99,"msg":"NMS offline"})");
    EXPECT_EQ(body_of(http_get(bridge.port(), "/status")), R"({"running":1,"mode":"full-bridge"})")
        << "the bridge's own paths do not need the service";

    fake_service service(echo_handler(), service_port);
    ASSERT_TRUE(service.ok());
    ASSERT_TRUE(wait_until([&] { return count_of(bridge.stdout_text(), "后端NMS服务已恢复在线") == 1; }, 4s));
    const auto answer = parse_json(body_of(http_get(bridge.port(), "/agent_list")));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ((*answer)["path"].text, "/api_snmp_get_agent_list");
    EXPECT_EQ(count_of(bridge.stdout_text(), "后端NMS服务已断开"), 1u) << "logged once per change";
}

TEST_F(BridgeE2E, ClientsThatSendLittleOrNothing) {
    start();
    /* Connects and closes without a request: no answer, and the bridge goes on. */
    EXPECT_EQ(http_exchange(port(), ""s, 500ms), "");
    /* A request line that arrives in pieces is still read whole. */
    const int fd = [&] {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port());
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 ? s : -1;
    }();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, "GET /sta", 8, 0), 8);
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(::send(fd, "tus HTTP/1.1\r\n\r\n", 16, 0), 16);
    std::string reply;
    char buf[512];
    for (ssize_t got; (got = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
        reply.append(buf, static_cast<size_t>(got));
    }
    ::close(fd);
    EXPECT_EQ(body_of(reply), R"({"running":1,"mode":"full-bridge"})");
    EXPECT_EQ(body_of(http_get(port(), "/status")), R"({"running":1,"mode":"full-bridge"})");
}

TEST_F(BridgeE2E, EightWorkersServeClientsAtTheSameTime) {
    start([](const std::string &, const std::string &query) -> std::optional<std::string> {
        std::this_thread::sleep_for(600ms);
        return R"({"ret":0,"msg":"success","query":")" + query + "\"}";
    });
    constexpr int kClients = 8;
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::future<std::string>> replies;
    for (int i = 0; i < kClients; ++i) {
        replies.push_back(std::async(std::launch::async, [this, i] {
            return http_get(port(), "/snmp_get?ip=10.0.0." + std::to_string(i) + "&oid=1.3");
        }));
    }
    for (int i = 0; i < kClients; ++i) {
        const auto answer = parse_json(body_of(replies[static_cast<size_t>(i)].get()));
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ((*answer)["query"].text, "ip=10.0.0." + std::to_string(i) + "&port=&username=&oid=1.3")
            << "each client gets its own answer";
    }
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, 2400ms) << "eight slow requests ran side by side, not one after another";
    EXPECT_EQ(service_->request_lines().size(), static_cast<size_t>(kClients));
}

TEST_F(BridgeE2E, AFullQueueAnswersTheNextClientAtOnce) {
    gate release;
    std::atomic<int> waiting{0};
    start([&](const std::string &, const std::string &) -> std::optional<std::string> {
        ++waiting;
        release.wait();
        return R"({"ret":0,"msg":"success"})";
    });
    constexpr int kWorkers = 8;
    constexpr unsigned kQueued = 31;
    constexpr unsigned kPerAddress = 16; /* below the bridge's limit per client address */
    std::vector<std::future<std::string>> busy;
    for (int i = 0; i < kWorkers; ++i) {
        busy.push_back(std::async(std::launch::async, [this] { return http_get(port(), "/agent_list", 20s); }));
    }
    ASSERT_TRUE(wait_until([&] { return waiting.load() == kWorkers; }, 5s)) << "all workers are busy";
    std::vector<int> queued;
    const std::string status = get_request("/status");
    for (unsigned i = 0; i < kQueued; ++i) {
        queued.push_back(intake_test::connect_from(port(), intake_test::loopback(10 + i / kPerAddress)));
        ASSERT_GE(queued.back(), 0);
        ::send(queued.back(), status.data(), status.size(), MSG_NOSIGNAL);
    }
    std::this_thread::sleep_for(300ms); /* let the intake queue them */
    const auto refused_at = std::chrono::steady_clock::now();
    const std::string refused = http_get(port(), "/status", 3s);
    EXPECT_EQ(intake_test::status_of(refused), 503) << refused;
    const auto body = parse_json(body_of(refused));
    EXPECT_TRUE(body && (*body)["ret"].as_int() == -503) << refused;
    EXPECT_LT(std::chrono::steady_clock::now() - refused_at, 1s) << "and answered at once";
    EXPECT_TRUE(wait_until([&] { return bridge_->stdout_text().find("[TRACE] 任务队列已满，丢弃客户端fd: ") !=
                                        std::string::npos; },
                           2s));
    release.open();
    for (auto &r : busy) {
        EXPECT_EQ(body_of(r.get()), R"({"ret":0,"msg":"success"})");
    }
    for (const int fd : queued) {
        EXPECT_EQ(body_of(intake_test::read_to_close(fd)), R"({"running":1,"mode":"full-bridge"})")
            << "every queued client is served";
    }
}

TEST_F(BridgeE2E, SlowAndIdleClientsDoNotDelayOthers) {
    start();
    constexpr size_t kSlow = 100;
    const intake_test::slow_clients slow(port(), kSlow, 2, kSlow / 4);
    ASSERT_EQ(slow.connected(), kSlow);
    std::this_thread::sleep_for(300ms);
    for (const char *target : {"/status", "/agent_list", "/", "/status", "/agent_list"}) {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(intake_test::status_of(http_get(port(), target, 5s)), 200) << target;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << target;
    }
}

/* Requests that a page of another site makes the browser send are refused before any work, with or
 * without credentials; the page's own requests are served. */
TEST(BridgeE2EAccess, OtherSitesAreRefusedWithAndWithoutCredentials) {
    fake_service service(echo_handler());
    ASSERT_TRUE(service.ok());
    for (const bool with_auth : {false, true}) {
        SCOPED_TRACE(with_auth ? "with credentials" : "without credentials");
        const uint16_t port = free_tcp_port();
        std::vector<std::string> env{"VEK_BRIDGE_SERVICE_PORT=" + std::to_string(service.port())};
        if (with_auth) {
            env.push_back("VEK_BRIDGE_AUTH=admin:s3cret pass");
        }
        bridge_process bridge(port, {"--port", std::to_string(port)}, env);
        ASSERT_TRUE(bridge.ready()) << bridge.stderr_text();
        const std::string self = "127.0.0.1:" + std::to_string(port);
        const std::string auth = with_auth ? "Authorization: Basic YWRtaW46czNjcmV0IHBhc3M=\r\n" : "";
        struct {
            std::string headers;
            int status;
        } const cases[] = {
            {"", 200},
            {"Origin: http://" + self + "\r\nSec-Fetch-Site: same-origin\r\n", 200},
            {"Sec-Fetch-Site: none\r\n", 200},
            {"Origin: http://evil.example\r\n", 403},
            {"Origin: http://127.0.0.1:1\r\n", 403},
            {"Sec-Fetch-Site: cross-site\r\n", 403},
            {"Sec-Fetch-Site: same-site\r\n", 403},
            {"Referer: http://evil.example/page.html\r\n", 403},
        };
        const size_t seen_before = service.request_lines().size();
        size_t served = 0;
        for (const auto &c : cases) {
            const std::string reply = http_exchange(port, "GET /snmp_set?ip=10.0.0.5&oid=1.3&type=integer&value=1 HTTP/1.1\r\n"
                                                          "Host: " + self + "\r\n" + auth + c.headers + "\r\n");
            EXPECT_EQ(intake_test::status_of(reply), c.status) << c.headers << reply;
            EXPECT_EQ(reply.find("Access-Control-Allow-Origin"), std::string::npos);
            served += c.status == 200 ? 1 : 0;
        }
        EXPECT_TRUE(service.wait_requests(seen_before + served, 2s));
        EXPECT_EQ(service.request_lines().size(), seen_before + served) << "refused requests were not forwarded";
    }
}

TEST(BridgeE2EAccess, BasicAuthentication) {
    fake_service service(echo_handler());
    ASSERT_TRUE(service.ok());
    const uint16_t port = free_tcp_port();
    bridge_process bridge(port, {"--port", std::to_string(port), "--auth", "admin:s3cret",
                                 "--service-port", std::to_string(service.port())},
                          {});
    ASSERT_TRUE(bridge.ready()) << bridge.stderr_text();
    const auto get_with = [&](const std::string &source, const std::string &authorization) {
        const std::string header = authorization.empty() ? "" : "Authorization: " + authorization + "\r\n";
        return intake_test::exchange_from(port, source, "GET /status HTTP/1.1\r\nHost: x\r\n" + header + "\r\n");
    };
    struct {
        const char *authorization;
        int status;
    } const cases[] = {
        {"", 401},                                /* a browser's first try: it then asks its user */
        {"Basic YWRtaW46czNjcmV0", 200},          /* admin:s3cret */
        {"basic YWRtaW46czNjcmV0", 200},
        {"Basic YWRtaW46czNjcmV1", 401},          /* admin:s3creu */
        {"Basic YWRtaW46czNjcmV0eA==", 401},      /* admin:s3cretx */
        {"Basic !!!", 401},
        {"Bearer YWRtaW46czNjcmV0", 401},
    };
    for (const auto &c : cases) {
        const std::string reply = get_with(intake_test::loopback(1), c.authorization);
        EXPECT_EQ(intake_test::status_of(reply), c.status) << c.authorization << reply;
        if (c.status == 401) {
            EXPECT_NE(reply.find("\r\nWWW-Authenticate: Basic realm=\"snmp_web_bridge\""), std::string::npos);
        }
    }
    /* Guessing is cut short per address; another address is not affected. */
    for (unsigned i = 0; i < bridge::kMaxFailures; ++i) {
        get_with(intake_test::loopback(7), "Basic Z3Vlc3M6" + std::to_string(i));
    }
    EXPECT_EQ(intake_test::status_of(get_with(intake_test::loopback(7), "Basic YWRtaW46czNjcmV0")), 429);
    EXPECT_EQ(intake_test::status_of(get_with(intake_test::loopback(8), "Basic YWRtaW46czNjcmV0")), 200);
    EXPECT_EQ(bridge.stdout_text().find("s3cret"), std::string::npos) << "the password is never logged";
}

TEST(BridgeE2EAccess, WarnsWhenOpenBeyondThisHostWithoutCredentials) {
    constexpr std::string_view kWarning = "本机以外也能访问，且未设置访问口令";
    struct {
        std::vector<std::string> args;
        bool warned;
    } const cases[] = {
        {{}, true},
        {{"--auth", "a:b"}, false},
        {{"--listen", "127.0.0.1"}, false},
    };
    for (const auto &c : cases) {
        const uint16_t port = free_tcp_port();
        std::vector<std::string> args{"--port", std::to_string(port)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        bridge_process bridge(port, args, {});
        ASSERT_TRUE(bridge.ready()) << bridge.stderr_text();
        ASSERT_TRUE(wait_until([&] { return bridge.stdout_text().find("Web网桥启动成功") != std::string::npos; }, 2s));
        EXPECT_EQ(bridge.stdout_text().find(kWarning) != std::string::npos, c.warned) << bridge.stdout_text();
    }
}

/* bridge.log is readable by its owner only and rotated at its size limit, one old file kept. */
TEST(BridgeE2ELogFile, PrivateAndRotated) {
    constexpr uintmax_t kLimit = 4096;
    const uint16_t port = free_tcp_port();
    bridge_process bridge(port, {"--port", std::to_string(port), "--log-limit", std::to_string(kLimit)}, {});
    ASSERT_TRUE(bridge.ready()) << bridge.stderr_text();
    const auto log = bridge.dir() / "bridge.log";
    const auto old = bridge.dir() / "bridge.log.1";
    for (int i = 0; i < 60; ++i) { /* about 100 bytes a line, two lines each: three limits' worth */
        http_get(port, "/status");
    }
    ASSERT_TRUE(wait_until([&] { return count_of(bridge.stdout_text(), "请求：状态查询") == 60; }, 3s));
    for (const auto &file : {log, old}) {
        ASSERT_TRUE(std::filesystem::exists(file)) << file;
        EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << file;
        EXPECT_LT(std::filesystem::file_size(file), kLimit + 1024) << file;
    }
    EXPECT_FALSE(std::filesystem::exists(bridge.dir() / "bridge.log.2")) << "one old file is kept";
    std::ifstream current(log);
    std::stringstream text;
    text << current.rdbuf();
    EXPECT_TRUE(text.str().ends_with("请求：状态查询\n")) << "the newest lines are in bridge.log";
}

TEST(BridgeE2EStart, PortInUseAndBadOptions) {
    /* Someone else holds the port. */
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    const std::string held = std::to_string(ntohs(addr.sin_port));

    const auto in_use = run_bridge({"--port", held});
    ::close(holder);
    ASSERT_TRUE(in_use.exit_code.has_value()) << "the bridge does not hang";
    EXPECT_NE(*in_use.exit_code, 0);
    EXPECT_NE(in_use.err.find("无法监听端口 " + held), std::string::npos) << in_use.err;

    const auto bad = run_bridge({"--port", "99999"});
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_NE(bad.err.find("99999"), std::string::npos);
    const auto bad_env = run_bridge({}, {"VEK_BRIDGE_SERVICE_PORT=none"});
    EXPECT_EQ(bad_env.exit_code, 2);
    EXPECT_NE(bad_env.err.find("VEK_BRIDGE_SERVICE_PORT"), std::string::npos);
    const auto help = run_bridge({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("--service-port"), std::string::npos);
}

TEST(BridgeE2EStart, PortsFromTheEnvironment) {
    fake_service service(echo_handler());
    ASSERT_TRUE(service.ok());
    const uint16_t port = free_tcp_port();
    bridge_process bridge(port, {},
                          {"VEK_BRIDGE_PORT=" + std::to_string(port),
                           "VEK_BRIDGE_SERVICE_PORT=" + std::to_string(service.port()),
                           "VEK_BRIDGE_SERVICE_HOST=127.0.0.1"});
    ASSERT_TRUE(bridge.ready()) << bridge.stderr_text();
    EXPECT_EQ(bridge.stdout_text().find(" 端口：" + std::to_string(port) + "\n") != std::string::npos, true);
    const auto answer = parse_json(body_of(http_get(bridge.port(), "/agent_list")));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ((*answer)["path"].text, "/api_snmp_get_agent_list");
}

} // namespace

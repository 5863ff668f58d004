// Exchanges through an HTTP CONNECT proxy and a SOCKS5 proxy, the proxy handshake on its own, and
// the proxy settings' text form.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>

#include "host/xcomm.h"
#include "http/http_client.h"
#include "runtime/net/proxy_handshake.h"
#include "runtime/net/proxy_settings.h"
#include "tests/http/loopback_server.h"
#include "tests/http/test_proxies.h"

namespace {

using httptest::Connection;
using httptest::LoopbackServer;
using microblog::HttpClient;
using tavi::ProxyCfg;
using tavi::runtime::ProxyHandshake;

enum class Kind { kHttp, kSocks };

struct ProxyCase {
    const char* name;
    Kind kind;
    std::string requiredUser, requiredPassword; // what the proxy asks for
    std::string user, password;                 // what the client gives
    bool tunnelled;
};

class ThroughProxy : public testing::TestWithParam<ProxyCase> {
protected:
    std::unique_ptr<httptest::TestProxy> MakeProxy(const ProxyCase& c) {
        if (c.kind == Kind::kHttp)
            return std::make_unique<httptest::HttpConnectProxy>(c.requiredUser, c.requiredPassword);
        return std::make_unique<httptest::Socks5Proxy>(c.requiredUser, c.requiredPassword);
    }
};

TEST_P(ThroughProxy, ReachesTheServerOnlyWithTheRightCredentials) {
    const auto& c = GetParam();
    LoopbackServer server([](Connection& conn) {
        conn.ReadRequest();
        conn.Write(httptest::ChunkedReply({"{\"via\":", "\"proxy\"}"}));
        conn.HoldUntilPeerCloses();
    });
    auto proxy = MakeProxy(c);
    HttpClient client;
    std::string body = "stale";
    int status =
        client.Get(proxy->Settings(c.user, c.password), server.Url("/statuses/home_timeline.json"), body);
    if (c.tunnelled) {
        EXPECT_EQ(status, 200);
        EXPECT_EQ(body, "{\"via\":\"proxy\"}");
        EXPECT_EQ(proxy->Targets(), std::vector<std::string>{"127.0.0.1:" + std::to_string(server.port())});
        ASSERT_EQ(server.Requests().size(), 1u);
        EXPECT_EQ(server.Requests()[0].rfind("GET /statuses/home_timeline.json HTTP/1.1\r\nHost:127.0.0.1:" +
                                                 std::to_string(server.port()) + "\r\n",
                                             0),
                  0u);
    } else {
        EXPECT_EQ(status, -1);
        EXPECT_EQ(body, "");
        EXPECT_EQ(proxy->Tunnels(), 0);
        EXPECT_EQ(server.Accepted(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Proxies, ThroughProxy,
    testing::Values(
        ProxyCase{"http connect", Kind::kHttp, "", "", "", "", true},
        ProxyCase{"http connect with password", Kind::kHttp, "tavi", "s3cret:x", "tavi", "s3cret:x", true},
        ProxyCase{"http connect wrong password", Kind::kHttp, "tavi", "s3cret", "tavi", "guess", false},
        ProxyCase{"http connect no password given", Kind::kHttp, "tavi", "s3cret", "", "", false},
        ProxyCase{"socks5", Kind::kSocks, "", "", "", "", true},
        ProxyCase{"socks5 with password", Kind::kSocks, "tavi", "s3cret", "tavi", "s3cret", true},
        ProxyCase{"socks5 wrong password", Kind::kSocks, "tavi", "s3cret", "tavi", "guess", false},
        ProxyCase{"socks5 no password given", Kind::kSocks, "tavi", "s3cret", "", "", false}),
    [](const testing::TestParamInfo<ProxyCase>& info) { return httptest::CaseName(info.param.name); });

TEST(ThroughProxies, NamesAreResolvedByTheProxy) {
    LoopbackServer server([](Connection& conn) {
        conn.ReadRequest();
        conn.Write(httptest::ReplyWithLength(200, "ok"));
    });
    std::string url = "http://localhost:" + std::to_string(server.port()) + "/x";
    httptest::HttpConnectProxy http;
    httptest::Socks5Proxy socks;
    for (httptest::TestProxy* proxy : std::initializer_list<httptest::TestProxy*>{&http, &socks}) {
        HttpClient client;
        std::string body;
        EXPECT_EQ(client.Get(proxy->Settings(), url, body), 200);
        EXPECT_EQ(body, "ok");
        EXPECT_EQ(proxy->Targets(), std::vector<std::string>{"localhost:" + std::to_string(server.port())});
    }
}

TEST(ThroughProxies, UnreachableTargetOrProxyEndsAtOnce) {
    std::string deadUrl = "http://127.0.0.1:" + std::to_string(httptest::UnusedLoopbackPort()) + "/x";
    httptest::HttpConnectProxy http;
    httptest::Socks5Proxy socks;
    ProxyCfg nowhere;
    nowhere.type = ProxyCfg::kSocks5;
    nowhere.host = "127.0.0.1";
    nowhere.port = httptest::UnusedLoopbackPort();
    for (const ProxyCfg& settings : {http.Settings(), socks.Settings(), nowhere}) {
        HttpClient client;
        std::string body;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(client.Get(settings, deadUrl, body), -1);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
}

// ---- the handshake as bytes

std::string Feed(ProxyHandshake& handshake, const std::string& bytes, ProxyHandshake::Step* step) {
    std::string out;
    *step = ProxyHandshake::Step::kNeedMore;
    for (char c : bytes) {
        if (*step != ProxyHandshake::Step::kNeedMore)
            break;
        *step = handshake.Feed(&c, 1, out);
    }
    return out;
}

ProxyCfg Socks(const std::string& user = "", const std::string& password = "") {
    ProxyCfg cfg;
    cfg.type = ProxyCfg::kSocks5;
    cfg.host = "127.0.0.1";
    cfg.port = 1080;
    cfg.user = user;
    cfg.password = password;
    return cfg;
}

TEST(ProxyHandshakeBytes, SocksAsksForTheNameAndTakesAReplySplitByteByByte) {
    ProxyHandshake handshake(Socks("u", "pw"), "api.velmora.com", 8080);
    std::string out;
    ASSERT_EQ(handshake.Start(out), ProxyHandshake::Step::kNeedMore);
    EXPECT_EQ(out, std::string("\x05\x02\x00\x02", 4));
    ProxyHandshake::Step step;
    EXPECT_EQ(Feed(handshake, std::string("\x05\x02", 2), &step), std::string("\x01\x01u\x02pw", 6));
    EXPECT_EQ(Feed(handshake, std::string("\x01\x00", 2), &step), std::string("\x05\x01\x00\x03\x0f"
                                                                              "api.velmora.com\x1f\x90",
                                                                              22));
    // A reply with a bound name, then two bytes that already belong to the tunnel.
    Feed(handshake, std::string("\x05\x00\x00\x03\x04host\x04\x38", 11), &step);
    EXPECT_EQ(step, ProxyHandshake::Step::kDone);
    std::string extra;
    EXPECT_EQ(handshake.Feed("HT", 2, extra), ProxyHandshake::Step::kDone);
    EXPECT_EQ(handshake.TakeLeftover(), "HT");
}

struct RefusalCase {
    const char* name;
    ProxyCfg proxy;
    std::string reply;
    int error;
};

ProxyCfg Http(const std::string& user = "") {
    ProxyCfg cfg;
    cfg.type = ProxyCfg::kHttpConnect;
    cfg.host = "127.0.0.1";
    cfg.port = 3128;
    cfg.user = user;
    return cfg;
}

class ProxyRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(ProxyRefusal, GivesTheReasonAsItsError) {
    const auto& c = GetParam();
    ProxyHandshake handshake(c.proxy, "127.0.0.1", 80);
    std::string out;
    ASSERT_EQ(handshake.Start(out), ProxyHandshake::Step::kNeedMore);
    ProxyHandshake::Step step;
    Feed(handshake, c.reply, &step);
    EXPECT_EQ(step, ProxyHandshake::Step::kFailed);
    EXPECT_EQ(handshake.Error(), c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ProxyRefusal,
    testing::Values(
        RefusalCase{"socks no acceptable method", Socks(), std::string("\x05\xff", 2),
                    tavi::kXCommErrorProxyAuth},
        RefusalCase{"socks password refused", Socks("u", "p"), std::string("\x05\x02\x01\x01", 4),
                    tavi::kXCommErrorProxyAuth},
        RefusalCase{"socks target refused", Socks(), std::string("\x05\x00\x05\x05\x00\x01", 6),
                    ECONNREFUSED},
        RefusalCase{"socks host unreachable", Socks(), std::string("\x05\x00\x05\x04\x00\x01", 6),
                    EHOSTUNREACH},
        RefusalCase{"socks wrong version", Socks(), std::string("\x04\x00", 2), tavi::kXCommErrorProxy},
        RefusalCase{"http needs password", Http(), "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n",
                    tavi::kXCommErrorProxyAuth},
        RefusalCase{"http bad gateway", Http("u"), "HTTP/1.1 502 Bad Gateway\r\n\r\n",
                    tavi::kXCommErrorProxy},
        RefusalCase{"http not http", Http(), "SSH-2.0-x\r\n\r\n", tavi::kXCommErrorProxy},
        RefusalCase{"http endless header", Http(), std::string(ProxyHandshake::kMaxReplyBytes + 10, 'h'),
                    tavi::kXCommErrorProxy}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return httptest::CaseName(info.param.name); });

TEST(ProxyHandshakeBytes, HttpConnectKeepsBytesAfterTheReply) {
    ProxyHandshake handshake(Http("user"), "::1", 8080);
    std::string out;
    ASSERT_EQ(handshake.Start(out), ProxyHandshake::Step::kNeedMore);
    EXPECT_EQ(
        out,
        "CONNECT [::1]:8080 HTTP/1.1\r\nHost: [::1]:8080\r\nProxy-Authorization: Basic dXNlcjo=\r\n\r\n");
    std::string more;
    std::string reply = "HTTP/1.0 200 OK\r\nVia: x\r\n\r\nHTTP/1.1";
    EXPECT_EQ(handshake.Feed(reply.data(), reply.size(), more), ProxyHandshake::Step::kDone);
    EXPECT_TRUE(more.empty());
    EXPECT_EQ(handshake.TakeLeftover(), "HTTP/1.1");
}

TEST(ProxyHandshakeBytes, UnusableSettingsAreRefusedBeforeAnyByte) {
    for (const ProxyCfg& cfg : {Socks(std::string(256, 'u')), Http(std::string("u\r\nX: y"))}) {
        ProxyHandshake handshake(cfg, "127.0.0.1", 80);
        std::string out;
        EXPECT_EQ(handshake.Start(out), ProxyHandshake::Step::kFailed);
        EXPECT_EQ(handshake.Error(), tavi::kXCommErrorBadArgument);
    }
}

// ---- the settings' text form

struct ProxyText {
    const char* text;
    bool valid;
    int type;
    const char* host;
    int port;
    const char* user;
    const char* password;
};

class ProxyUrl : public testing::TestWithParam<ProxyText> {};

TEST_P(ProxyUrl, ReadsTheSettings) {
    const auto& c = GetParam();
    ProxyCfg cfg;
    cfg.host = "before";
    std::string error;
    ASSERT_EQ(tavi::runtime::ParseProxyUrl(c.text, cfg, &error), c.valid) << c.text;
    if (!c.valid) {
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(cfg.host, "before");
        return;
    }
    EXPECT_EQ(cfg.type, c.type);
    EXPECT_EQ(cfg.host, c.host);
    EXPECT_EQ(cfg.port, c.port);
    EXPECT_EQ(cfg.user, c.user);
    EXPECT_EQ(cfg.password, c.password);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ProxyUrl,
    testing::Values(
        ProxyText{"none", true, ProxyCfg::kNone, "", 0, "", ""},
        ProxyText{"http://127.0.0.1:3128", true, ProxyCfg::kHttpConnect, "127.0.0.1", 3128, "", ""},
        ProxyText{"HTTP://proxy.lan:8080/", true, ProxyCfg::kHttpConnect, "proxy.lan", 8080, "", ""},
        ProxyText{"http://me:p%40ss%3Aw@proxy:1", true, ProxyCfg::kHttpConnect, "proxy", 1, "me", "p@ss:w"},
        ProxyText{"socks5://[::1]:1080", true, ProxyCfg::kSocks5, "::1", 1080, "", ""},
        ProxyText{"socks4://h:1", false, 0, "", 0, "", ""}, ProxyText{"http://h", false, 0, "", 0, "", ""},
        ProxyText{"http://h:99999", false, 0, "", 0, "", ""},
        ProxyText{"http://h:80/path", false, 0, "", 0, "", ""},
        ProxyText{"http://u:%zz@h:80", false, 0, "", 0, "", ""},
        ProxyText{"http://:pw@h:80", false, 0, "", 0, "", ""}),
    [](const testing::TestParamInfo<ProxyText>& info) { return "case" + std::to_string(info.index); });

} // namespace

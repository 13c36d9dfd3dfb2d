// curl, the real client, through the proxy to a TLS server of the test's own.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/ssl.hpp>
#include <filesystem>

#include "process/process.hpp"
#include "proxy/proxy.hpp"
#include "support/loopback.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_origin.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tolvane::proxy::Proxy;
using tolvane::testing::TempDir;
using tolvane::testing::TlsOrigin;

// Builds a curl command that takes its proxy settings from `args` alone. curl also reads proxies
// and exceptions from the environment, in lower case and partly in upper case, so a developer's
// own settings could otherwise send the request elsewhere or past the proxy under test.
tolvane::process::Command curl(std::vector<std::string> args) {
    auto command = tolvane::process::Command::make("curl", std::move(args));
    for (auto name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy",
                      "NO_PROXY", "no_proxy", "CURL_HOME"})
        command.unset(name);
    command.set("HOME", "/nonexistent");  // no ~/.curlrc
    return command;
}

TEST(Curl, ReachesAnAllowedTlsServerThroughTheProxy) {
    if (!tolvane::testing::have_program("curl")) GTEST_SKIP() << "curl isn't installed";
    TempDir temp;
    TlsOrigin origin("hello over TLS");
    auto project = tolvane::models::ProjectId::make().to_string();
    auto proxy = Proxy::start_on({"127.0.0.1"}, origin.port(), project, temp.path()).value();

    // For an https URL curl asks the proxy for a CONNECT tunnel and does TLS with the origin
    // inside it, checked against `--cacert`. `--fail` turns an HTTP error status into a failing
    // exit, and `-sS` leaves only errors on stderr.
    auto run = tolvane::process::run_until(
        curl({"-sS", "--fail", "--noproxy", "", "--proxy", fmt::format("http://127.0.0.1:{}", proxy.port()),
              "--cacert", TlsOrigin::certificate().string(),
              fmt::format("https://127.0.0.1:{}/", origin.port())}),
        30s);
    ASSERT_TRUE(run) << run.error().message();
    ASSERT_TRUE(run->finished);
    EXPECT_TRUE(tolvane::process::succeeded(run->status)) << run->err;
    EXPECT_EQ(run->out, "hello over TLS");
    EXPECT_EQ(tolvane::proxy::take_refused(project), std::vector<tolvane::proxy::RefusedHost>{});
}

TEST(Curl, IsTurnedAwayFromAHostThatIsNotAllowed) {
    if (!tolvane::testing::have_program("curl")) GTEST_SKIP() << "curl isn't installed";
    TempDir temp;
    TlsOrigin origin("never seen");
    auto project = tolvane::models::ProjectId::make().to_string();
    // The origin's port is the permitted one, so only the host can cause the refusal. The refusals
    // are later taken by `project` alone, without the part after the slash.
    auto proxy = Proxy::start_on({"allowed.test"}, origin.port(), project + "/abcdef12", temp.path()).value();

    auto target = fmt::format("localhost:{}", origin.port());
    auto run = tolvane::process::run_until(
        curl({"-sS", "--noproxy", "", "--proxy", fmt::format("http://127.0.0.1:{}", proxy.port()), "--cacert",
              TlsOrigin::certificate().string(), "https://" + target + "/"}),
        30s);
    ASSERT_TRUE(run && run->finished);
    // No `--fail` is needed here: a refused CONNECT makes curl itself fail.
    EXPECT_FALSE(tolvane::process::succeeded(run->status));
    EXPECT_NE(run->err.find("403"), std::string::npos) << run->err;
    // The refusal comes before any connection to the origin is made.
    EXPECT_EQ(origin.accepted(), 0);
    EXPECT_EQ(tolvane::proxy::take_refused(project),
              (std::vector<tolvane::proxy::RefusedHost>{{"localhost", target}}));
}

}  // namespace

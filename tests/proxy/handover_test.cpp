// A relay hands the sandboxed program's own connection to the egress proxy over the proxy's socket.
// The descriptor comes from inside a sandbox: only one connected TCP socket is taken, anything else is
// closed unread and unwritten, and the handed connection holds its slot for as long as it lives.
#include "proxy/handover.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "proxy/carry.hpp"
#include "proxy/listening.hpp"
#include "proxy/proxy.hpp"
#include "sandbox/relay.hpp"
#include "support/loopback.hpp"
#include "support/temp_dir.hpp"

namespace tolvane::proxy {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::dial;
using testing::Origin;
using testing::read_exactly;
using testing::read_to_end;
using testing::send;

// Sends `byte` with `fds` attached (none: the byte alone) over a Unix-domain stream.
bool send_with(Connection& via, const std::vector<int>& fds, char byte = HANDOVER_BYTE) {
    iovec part{&byte, 1};
    std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()));
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    if (!fds.empty()) {
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * fds.size());
    }
    return ::sendmsg(via.native_handle(), &message, MSG_NOSIGNAL) == 1;
}

struct Fd {
    int fd = -1;
    explicit Fd(int given = -1) : fd(given) {}
    Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// A connected TCP pair: the program's end and the end a relay accepted.
struct TcpPair {
    Connection program;
    Connection accepted;
};
TcpPair tcp_pair() {
    auto listener = listen_loopback(0).value();
    auto program = dial(bound_port(listener).value());
    Connection accepted(blocking_context());
    listener.accept(accepted);
    return {std::move(program), std::move(testing::limited(accepted))};
}

// What is left unread in `fd`'s receive queue, looked at without taking it.
std::string queued(int fd) {
    std::array<char, 256> buffer{};
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_PEEK | MSG_DONTWAIT);
    return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
}

class Handover : public ::testing::Test {
  protected:
    Handover()
        : origin([](Connection& connection) { Origin::echo(connection); }),
          slots(std::make_shared<ConnectionSlots>(8)),
          request(fmt::format("CONNECT 127.0.0.1:{} HTTP/1.1\r\n\r\n", origin.port())) {
        auto tunnel = std::make_shared<Tunnel>();
        tunnel->hosts = {"127.0.0.1"};
        tunnel->port = origin.port();
        proxy_loop =
            std::make_unique<AcceptLoop>(listen_unix(temp.path() / "proxy.sock").value(), tunnel, slots);
    }

    Connection to_proxy() { return dial(temp.path() / "proxy.sock"); }

    testing::TempDir temp;
    Origin origin;
    std::shared_ptr<ConnectionSlots> slots;
    std::string request;
    std::unique_ptr<AcceptLoop> proxy_loop;
};

TEST_F(Handover, AHandedConnectionIsTunnelledStraightFromTheProgramAndHoldsItsSlotToTheEnd) {
    auto pair = tcp_pair();
    {
        auto via = to_proxy();
        ASSERT_TRUE(hand_over(via, pair.accepted));
    }
    // The relay keeps nothing: the proxy's copy is the only one left.
    boost::system::error_code ignored;
    pair.accepted.close(ignored);

    send(pair.program, request);
    EXPECT_EQ(read_exactly(pair.program, ESTABLISHED.size()), ESTABLISHED);
    send(pair.program, "ping");
    EXPECT_EQ(read_exactly(pair.program, 4), "ping");
    EXPECT_EQ(slots->used(), 1u);

    testing::end_sending(pair.program);
    EXPECT_EQ(read_to_end(pair.program), "");
    EXPECT_TRUE(testing::eventually([&] { return slots->used() == 0; }));
}

TEST_F(Handover, ARequestSentOverTheSocketItselfIsStillTunnelled) {
    auto via = to_proxy();
    send(via, request);
    EXPECT_EQ(read_exactly(via, ESTABLISHED.size()), ESTABLISHED);
    send(via, "pong");
    EXPECT_EQ(read_exactly(via, 4), "pong");
}

// Whatever is passed but one connected TCP socket: the proxy closes its copies and the connection,
// reaches no upstream, and neither reads from nor writes to what it was given.
TEST_F(Handover, AnythingButOneConnectedTcpSocketIsClosedUntouched) {
    struct Case {
        std::string name;
        // Makes what is passed and gives a check that it was left as it was.
        std::function<std::pair<std::vector<int>, std::function<void()>>(
            std::vector<Fd>&, std::vector<TcpPair>&, const std::string&)>
            make;
    };
    std::vector<Case> cases = {
        {"a file holding a request",
         [this](auto& fds, auto&, const std::string& request) {
             auto path = temp.path() / "request";
             std::ofstream(path) << request;
             fds.emplace_back(::open(path.c_str(), O_RDWR | O_CLOEXEC));
             int fd = fds.back().fd;
             return std::pair{std::vector<int>{fd}, std::function<void()>([fd, path, request] {
                                  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);
                                  std::ifstream in(path);
                                  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), request);
                              })};
         }},
        {"a pipe's read end holding a request",
         [](auto& fds, auto&, const std::string& request) {
             int ends[2];
             EXPECT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
             fds.emplace_back(ends[0]);
             fds.emplace_back(ends[1]);
             EXPECT_EQ(::write(ends[1], request.data(), request.size()),
                       static_cast<ssize_t>(request.size()));
             int read_end = ends[0];
             return std::pair{std::vector<int>{read_end}, std::function<void()>([read_end, request] {
                                  std::string left(request.size() + 1, '\0');
                                  EXPECT_EQ(::read(read_end, left.data(), left.size()),
                                            static_cast<ssize_t>(request.size()));
                              })};
         }},
        {"a pipe's write end",
         [](auto& fds, auto&, const std::string&) {
             int ends[2];
             EXPECT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
             fds.emplace_back(ends[0]);
             fds.emplace_back(ends[1]);
             int read_end = ends[0];
             return std::pair{std::vector<int>{ends[1]}, std::function<void()>([read_end] {
                                  char byte;
                                  EXPECT_EQ(::read(read_end, &byte, 1), -1);
                              })};
         }},
        {"a listening TCP socket",
         [](auto& fds, auto&, const std::string&) {
             auto listener = listen_loopback(0).value();
             fds.emplace_back(listener.release());
             int fd = fds.back().fd;
             return std::pair{std::vector<int>{fd}, std::function<void()>([fd] {
                                  int listening = 0;
                                  socklen_t size = sizeof listening;
                                  ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size);
                                  EXPECT_EQ(listening, 1);
                              })};
         }},
        {"a connected Unix-domain socket holding a request",
         [](auto& fds, auto&, const std::string& request) {
             int ends[2];
             EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
             fds.emplace_back(ends[0]);
             fds.emplace_back(ends[1]);
             EXPECT_EQ(::send(ends[1], request.data(), request.size(), 0),
                       static_cast<ssize_t>(request.size()));
             int passed = ends[0], other = ends[1];
             return std::pair{std::vector<int>{passed}, std::function<void()>([passed, other, request] {
                                  EXPECT_EQ(queued(passed), request);
                                  EXPECT_EQ(queued(other), "");
                              })};
         }},
        {"two connected TCP sockets holding requests",
         [](auto&, auto& pairs, const std::string& request) {
             pairs.push_back(tcp_pair());
             pairs.push_back(tcp_pair());
             std::vector<int> passed;
             for (auto& pair : pairs) {
                 send(pair.program, request);
                 EXPECT_TRUE(
                     testing::eventually([&] { return queued(pair.accepted.native_handle()) == request; }));
                 passed.push_back(pair.accepted.native_handle());
             }
             return std::pair{passed, std::function<void()>([&pairs, request] {
                                  for (auto& pair : pairs) {
                                      EXPECT_EQ(queued(pair.accepted.native_handle()), request);
                                      EXPECT_EQ(queued(pair.program.native_handle()), "");
                                  }
                              })};
         }},
        {"the handover byte without a descriptor",
         [](auto&, auto&, const std::string&) {
             return std::pair{std::vector<int>{}, std::function<void()>([] {})};
         }},
    };
    for (auto& each : cases) {
        SCOPED_TRACE(each.name);
        std::vector<Fd> fds;
        std::vector<TcpPair> pairs;
        auto [passed, untouched] = each.make(fds, pairs, request);
        auto via = to_proxy();
        ASSERT_TRUE(send_with(via, passed));
        // Refused: the proxy closes the connection without a word.
        EXPECT_EQ(read_to_end(via), "");
        // A refused connection's slot is given back as it closes; a taken one would hold it far longer.
        EXPECT_TRUE(testing::eventually([&] { return slots->used() == 0; }, testing::IO_LIMIT));
        untouched();
        for (auto& pair : pairs) {
            boost::system::error_code ignored;
            pair.accepted.close(ignored);
        }
    }
    EXPECT_EQ(origin.accepted(), 0);
}

TEST(ConnectedTcp, TellsAConnectedTcpSocketFromEverythingElse) {
    auto pair = tcp_pair();
    EXPECT_TRUE(connected_tcp(pair.accepted.native_handle()));
    EXPECT_TRUE(connected_tcp(pair.program.native_handle()));
    auto listener = listen_loopback(0).value();
    EXPECT_FALSE(connected_tcp(listener.native_handle()));
    Fd unconnected(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_FALSE(connected_tcp(unconnected.fd));
    Fd datagram(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    EXPECT_FALSE(connected_tcp(datagram.fd));
    Fd file(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    EXPECT_FALSE(connected_tcp(file.fd));
}

// The relay's side: each connection accepted for the proxy arrives at the proxy's socket as the
// program's own descriptor.
TEST_F(Handover, TheRelaysProxyListenerHandsTheProgramsConnectionOver) {
    testing::TempDir other;
    auto received = std::make_shared<std::promise<FirstRead::Kind>>();
    Origin fake_proxy(other.path() / "proxy.sock", [received](Connection& connection) {
        std::array<char, 16> buffer{};
        pollfd wait{connection.native_handle(), POLLIN, 0};
        ::poll(&wait, 1, 10'000);
        received->set_value(read_first(connection, buffer).kind);
    });
    auto listener = listen_loopback(0).value();
    auto port = bound_port(listener).value();
    auto relay = sandbox::forward_to_proxy(std::move(listener), other.path() / "proxy.sock");
    auto program = dial(port);
    auto got = received->get_future();
    ASSERT_EQ(got.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(got.get(), FirstRead::Kind::Handed);
}

// And through the relay to the real proxy, a request from the program is answered on its own
// connection.
TEST_F(Handover, ATunnelThroughTheRelayToTheProxysSocketReachesTheUpstream) {
    auto listener = listen_loopback(0).value();
    auto port = bound_port(listener).value();
    auto relay = sandbox::forward_to_proxy(std::move(listener), temp.path() / "proxy.sock");
    auto program = dial(port);
    send(program, request + "early");
    EXPECT_EQ(read_exactly(program, ESTABLISHED.size() + 5), std::string(ESTABLISHED) + "early");
    EXPECT_EQ(slots->used(), 1u);
    testing::end_sending(program);
    EXPECT_EQ(read_to_end(program), "");
    EXPECT_TRUE(testing::eventually([&] { return slots->used() == 0; }));
}

// Bulk bytes both ways through the real proxy, on its port and along a sandbox's way out (the relay's
// listener handing the program's connection over), each direction ended on its own: every byte arrives
// once and in order, and each end of stream arrives after its bytes while the other direction goes on.
// Where the program sends its bytes with its request and the origin at once, both ways have more than a
// short exchange waiting when the tunnel opens: the first moves the pair on to another thread of the loop
// while the other is still to go.
TEST(HandedTunnel, CarriesLargeTransfersWholeAndInOrderBothWaysAcrossHalfCloses) {
    enum class Way { ProxyPort, Relay };
    enum class First { Program, Origin, Neither };  // whose end of stream comes before the other sends
    struct Case {
        const char* what;
        Way way;
        First first;
        std::size_t up;
        std::size_t down;
        bool early = false;  // the program's bytes follow its request at once, before the answer
    };
    const Case cases[] = {
        {"relay, the program ends, then the origin answers", Way::Relay, First::Program, 24 << 20, 9 << 20},
        {"relay, the origin ends, then the program sends", Way::Relay, First::Origin, 9 << 20, 24 << 20},
        {"relay, both at once", Way::Relay, First::Neither, 16 << 20, 16 << 20},
        {"relay, one byte up, many down", Way::Relay, First::Program, 1, 12 << 20},
        {"port, the program ends, then the origin answers", Way::ProxyPort, First::Program, 24 << 20,
         9 << 20},
        {"port, both at once", Way::ProxyPort, First::Neither, 16 << 20, 16 << 20},
        {"relay, both at once, the program's bytes with its request", Way::Relay, First::Neither, 16 << 20,
         16 << 20, true},
        {"port, both at once, the program's bytes with its request", Way::ProxyPort, First::Neither, 16 << 20,
         16 << 20, true},
    };
    unsigned seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string up = testing::random_bytes(c.up, seed++);
        const std::string down = testing::random_bytes(c.down, seed++);
        auto at_origin = std::make_shared<std::promise<std::string>>();
        Origin origin([&, at_origin](Connection& connection) {
            auto reading = std::async(std::launch::async, [&] { return read_to_end(connection); });
            if (c.first == First::Program) reading.wait();
            send(connection, down);
            testing::end_sending(connection);
            at_origin->set_value(reading.get());
        });
        testing::TempDir temp;
        auto proxy = Proxy::start_on({"127.0.0.1"}, origin.port(), "project-test/task", temp.path()).value();
        std::unique_ptr<AcceptLoop> relay;
        std::uint16_t port = proxy.port();
        if (c.way == Way::Relay) {
            auto listener = listen_loopback(0).value();
            port = bound_port(listener).value();
            relay = sandbox::forward_to_proxy(std::move(listener), proxy.socket());
        }

        auto program = dial(port);
        const std::string head = fmt::format("CONNECT 127.0.0.1:{} HTTP/1.1\r\n\r\n", origin.port());
        std::string at_program;
        if (c.early) {
            auto sending = std::async(std::launch::async, [&] {
                send(program, head + up);
                testing::end_sending(program);
            });
            at_program = read_to_end(program);
            sending.get();
            ASSERT_TRUE(at_program.starts_with(ESTABLISHED));
            at_program.erase(0, ESTABLISHED.size());
        } else {
            send(program, head);
            ASSERT_EQ(read_exactly(program, ESTABLISHED.size()), ESTABLISHED);
            auto reading = std::async(std::launch::async, [&] { return read_to_end(program); });
            if (c.first == First::Origin) reading.wait();
            send(program, up);
            testing::end_sending(program);
            at_program = reading.get();
        }
        auto arrived = at_origin->get_future();
        ASSERT_EQ(arrived.wait_for(testing::IO_LIMIT), std::future_status::ready);
        std::string got = arrived.get();
        EXPECT_EQ(got.size(), up.size());
        EXPECT_TRUE(got == up);
        EXPECT_EQ(at_program.size(), down.size());
        EXPECT_TRUE(at_program == down);
    }
}

}  // namespace
}  // namespace tolvane::proxy

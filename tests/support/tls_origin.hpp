/*
 * Gives tests a local HTTPS server to send requests to, and a check for whether a command can be
 * run. TlsOrigin passes its handler to an Origin, which calls it with a Connection. The handler
 * does the TLS handshake over that connection, reads to the end of the request's headers, writes
 * one reply and ends the sending side.
 */
#pragma once

#include <unistd.h>

#include <boost/asio/ssl.hpp>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/loopback.hpp"

namespace tolvane::testing {

// Whether a program of this name is on the PATH.
inline bool have_program(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::string_view rest(path);
    // An empty entry gives an empty folder, so the bare name is looked up in the current folder.
    // The last entry has no colon after it: find returns npos, substr takes the rest, and the loop
    // ends.
    while (!rest.empty()) {
        auto colon = rest.find(':');
        std::filesystem::path folder(rest.substr(0, colon));
        if (::access((folder / name).c_str(), X_OK) == 0) return true;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return false;
}

// An HTTPS server on 127.0.0.1 with the test certificate (for localhost and 127.0.0.1): answers every
// request with `body`.
class TlsOrigin {
  public:
    explicit TlsOrigin(std::string body)
        : origin_([body = std::move(body)](Connection& connection) { serve(connection, body); }) {}

    static std::filesystem::path certificate() {
        return std::filesystem::path(TOLVANE_TEST_FIXTURES) / "proxy" / "origin-cert.pem";
    }
    static std::filesystem::path key() {
        return std::filesystem::path(TOLVANE_TEST_FIXTURES) / "proxy" / "origin-key.pem";
    }

    std::uint16_t port() const { return origin_.port(); }
    int accepted() const { return origin_.accepted(); }

  private:
    static void serve(Connection& connection, const std::string& body) {
        namespace ssl = boost::asio::ssl;
        ssl::context context(ssl::context::tls_server);
        context.use_certificate_chain_file(certificate().string());
        context.use_private_key_file(key().string(), ssl::context::pem);
        ssl::stream<Connection&> stream(connection, context);
        boost::system::error_code error;
        stream.handshake(ssl::stream_base::server, error);
        // A client that refuses the certificate ends here, without a reply.
        if (error) return;
        std::string request;
        std::array<char, 4096> buffer;
        // The whole text is searched after each read, as the blank line may arrive split over two
        // reads. A request body isn't waited for.
        while (request.find("\r\n\r\n") == std::string::npos) {
            std::size_t n = stream.read_some(boost::asio::buffer(buffer), error);
            if (error) return;
            request.append(buffer.data(), n);
        }
        std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body;
        boost::asio::write(stream, boost::asio::buffer(reply), error);
        end_sending(connection);
    }

    Origin origin_;
};

}  // namespace tolvane::testing

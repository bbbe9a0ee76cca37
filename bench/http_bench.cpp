// Serves /1k (a fixed 1 KiB body) and /big (a file) through the connection handler on
// 127.0.0.1 for wrk and curl, or measures a plain sendfile copy of a file over a
// loopback TCP connection: the ceiling for streaming a file.
//   qv_http_bench serve <seconds> <file>     prints "port <n>", then serves
//   qv_http_bench sendfile <file>            prints "sendfile <MB/s> MB/s"
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "support/HttpTestServer.h"

namespace {

int Serve(int seconds, const char* file) {
    HttpTestServer server;
    server.AddFixed("/1k", std::string(1024, 'x'), "text/plain");
    server.AddFile("/big", file, "application/octet-stream");
    if (!server.Start("127.0.0.1")) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    std::printf("port %u\n", server.Port());
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    server.Stop();
    return 0;
}

int SendfileCopy(const char* file) {
    const int in = open(file, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (in < 0 || fstat(in, &st) != 0) return 1;
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 1;
    std::thread reader([&] {
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        static char sink[1 << 20];
        while (read(s, sink, sizeof sink) > 0) {
        }
        close(s);
    });
    const int out = accept(listener, nullptr, nullptr);
    const auto start = std::chrono::steady_clock::now();
    off_t offset = 0;
    while (offset < st.st_size)
        if (sendfile(out, in, &offset, static_cast<size_t>(st.st_size - offset)) <= 0) break;
    close(out);
    reader.join();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("sendfile %.0f MB/s\n", static_cast<double>(offset) / secs / 1e6);
    close(listener);
    close(in);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "serve") == 0) return Serve(std::atoi(argv[2]), argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "sendfile") == 0) return SendfileCopy(argv[2]);
    std::fprintf(stderr, "usage: %s serve <seconds> <file> | sendfile <file>\n", argv[0]);
    return 2;
}

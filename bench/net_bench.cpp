// The library's sockets and address text against the raw platform calls:
//
//   tcp_bulk      1 GiB over a loopback TCP connection in 64 KiB writes
//   tcp_rtt       10,000 one-byte request/response round trips over TCP
//   unix_rtt      the same over a Unix-domain stream pair
//   accept        10,000 connect + accept + close on the loopback
//   parse_v4/v6   10^6 addresses from text (vs inet_pton)
//   display_v4/v6 10^6 addresses to text (vs inet_ntop)
//
// Each case is "<case>/kelm" and "<case>/raw"; repetitions of all of them
// run interleaved in random order, and the table at the end gives, per
// case, our time over the peer's: the median of the rounds, with min and max.
// Before timing, each pair checks that both sides did the same work.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "alloc/src/fmt.hpp"
#include "std/src/net/mod.hpp"
#include "std/src/sys/unix/ext/net/mod.hpp"

namespace {

using kelm::Slice;
using kelm::Str;
using kelm::u16;
using kelm::u32;
using kelm::u64;
using kelm::u8;
using kelm::usize;
using kelm::std::net::IpAddr;
using kelm::std::net::Ipv4Addr;
using kelm::std::net::Ipv6Addr;
using kelm::std::net::SocketAddr;
using kelm::std::net::TcpListener;
using kelm::std::net::TcpStream;
using kelm::std::sys::unix::ext::net::UnixStream;

// BULK is an exact multiple of this, 2^30 / 65536 = 16384 writes, so the send loops that step by
// CHUNK stop at precisely BULK bytes, the count main checks for.
constexpr size_t CHUNK = 64 * 1024;
constexpr size_t BULK = size_t(1) << 30;
constexpr int ROUND_TRIPS = 10000;
constexpr int CONNECTIONS = 10000;
constexpr size_t ADDRS = 1000000;

// ------------------------------------------------------------------ raw helpers

int raw_listener(sockaddr_in& addr) {
  int l = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroing leaves sin_port at 0, so bind lets the kernel pick a free port. getsockname then
  // writes the chosen port back into addr, and the caller needs it for raw_connect.
  addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(l, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(l, 128) != 0) ::abort();
  socklen_t len = sizeof addr;
  ::getsockname(l, reinterpret_cast<sockaddr*>(&addr), &len);
  return l;
}

int raw_connect(const sockaddr_in& addr) {
  int c = ::socket(AF_INET, SOCK_STREAM, 0);
  if (::connect(c, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) ::abort();
  return c;
}

void raw_nodelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// ------------------------------------------------------------------ bulk transfer

std::vector<u8> pattern() {
  std::vector<u8> p(CHUNK);
  // Since 7 is odd, each run of 256 bytes holds every byte value once (1, 8, 15, ...), wrapping
  // modulo 256.
  for (size_t i = 0; i < CHUNK; ++i) p[i] = static_cast<u8>(i * 7 + 1);
  return p;
}

// Bytes received and, when checking, the sum of their values.
struct Received {
  // A stream may arrive split into reads of any size; a byte count and a plain sum do not depend
  // on where the splits fall, so the two sides can be compared.
  size_t bytes = 0;
  u64 sum = 0;
  bool operator==(const Received&) const = default;
};

// Connecting before accepting works on one thread because the kernel completes the handshake from
// the listen queue. With check false the bytes are only counted, which keeps the summing loop out
// of the timed runs.
Received bulk_kelm(bool check) {
  static const std::vector<u8> chunk = pattern();
  TcpListener l = TcpListener::bind("127.0.0.1:0").unwrap();
  TcpStream w = TcpStream::connect(l.local_addr().unwrap()).unwrap();
  TcpStream r = std::move(l.accept().unwrap().first);
  Received got;
  // The reader needs its own thread: with nobody draining the connection, the writer would block
  // once the socket buffers filled up.
  std::thread reader([&] {
    std::vector<u8> buf(CHUNK);
    for (;;) {
      usize n = r.read(Slice<u8>(buf.data(), buf.size())).unwrap();
      if (n == 0) break;
      got.bytes += n;
      if (check)
        for (usize i = 0; i < n; ++i) got.sum += buf[i];
    }
  });
  for (size_t sent = 0; sent < BULK; sent += CHUNK) w.write_all(Slice<const u8>(chunk.data(), chunk.size())).unwrap();
  // Ends the stream so that the reader's next read returns 0. Without it the join below would wait
  // forever, as w is still open.
  w.shutdown(kelm::std::net::Shutdown::Write).unwrap();
  // The reader updates got without a lock, so got may be read only after this join.
  reader.join();
  return got;
}

Received bulk_raw(bool check) {
  static const std::vector<u8> chunk = pattern();
  sockaddr_in addr;
  int l = raw_listener(addr);
  int w = raw_connect(addr);
  int r = ::accept(l, nullptr, nullptr);
  Received got;
  std::thread reader([&] {
    std::vector<u8> buf(CHUNK);
    for (;;) {
      ssize_t n = ::recv(r, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      got.bytes += static_cast<size_t>(n);
      if (check)
        for (ssize_t i = 0; i < n; ++i) got.sum += buf[i];
    }
  });
  for (size_t sent = 0; sent < BULK; sent += CHUNK) {
    size_t off = 0;
    // send may take only part of the chunk, so the loop resumes at off until all CHUNK bytes are
    // handed over. MSG_NOSIGNAL turns a broken connection into an error return, and so into the
    // abort, instead of a SIGPIPE.
    while (off < CHUNK) {
      ssize_t n = ::send(w, chunk.data() + off, CHUNK - off, MSG_NOSIGNAL);
      if (n <= 0) ::abort();
      off += static_cast<size_t>(n);
    }
  }
  ::shutdown(w, SHUT_WR);
  reader.join();
  ::close(r);
  ::close(w);
  ::close(l);
  return got;
}

// ------------------------------------------------------------------ round trips

template <class S>
void kelm_echo(S& s) {
  u8 b;
  // Serves both TcpStream and UnixStream. It runs until the other end shuts down its writing half,
  // which makes read return 0.
  for (;;) {
    if (s.read(Slice<u8>(&b, 1)).unwrap() == 0) return;
    s.write_all(Slice<const u8>(&b, 1)).unwrap();
  }
}

// Keeps one byte in flight at a time: the next is sent only after the previous echo is back. The
// byte is i modulo 256, so 10,000 trips are 39 full cycles of 32640 plus 0 to 15, and a correct
// echo returns 39 * 32640 + 120 = 1273080.
template <class S>
u64 kelm_ping(S& c) {
  u64 sum = 0;
  for (int i = 0; i < ROUND_TRIPS; ++i) {
    u8 b = static_cast<u8>(i), back = 0;
    c.write_all(Slice<const u8>(&b, 1)).unwrap();
    c.read_exact(Slice<u8>(&back, 1)).unwrap();
    sum += back;
  }
  return sum;
}

// Ends on end of stream or on an error, since both make recv return something other than 1.
void raw_echo(int fd) {
  u8 b;
  while (::recv(fd, &b, 1, 0) == 1) ::send(fd, &b, 1, MSG_NOSIGNAL);
}

u64 raw_ping(int fd) {
  u64 sum = 0;
  for (int i = 0; i < ROUND_TRIPS; ++i) {
    u8 b = static_cast<u8>(i), back = 0;
    if (::send(fd, &b, 1, MSG_NOSIGNAL) != 1 || ::recv(fd, &back, 1, 0) != 1) ::abort();
    sum += back;
  }
  return sum;
}

u64 tcp_rtt_kelm() {
  TcpListener l = TcpListener::bind("127.0.0.1:0").unwrap();
  TcpStream c = TcpStream::connect(l.local_addr().unwrap()).unwrap();
  TcpStream s = std::move(l.accept().unwrap().first);
  // Turns off Nagle's algorithm on both ends, as raw_nodelay does for the peer, so that one-byte
  // writes are not held back and the two sides run with the same setting.
  c.set_nodelay(true).unwrap();
  s.set_nodelay(true).unwrap();
  std::thread echo([&] { kelm_echo(s); });
  u64 sum = kelm_ping(c);
  // Must come before the join: the echo thread leaves its loop only when it sees the end of the
  // stream.
  c.shutdown(kelm::std::net::Shutdown::Write).unwrap();
  echo.join();
  return sum;
}

u64 tcp_rtt_raw() {
  sockaddr_in addr;
  int l = raw_listener(addr);
  int c = raw_connect(addr);
  int s = ::accept(l, nullptr, nullptr);
  raw_nodelay(c);
  raw_nodelay(s);
  std::thread echo([&] { raw_echo(s); });
  u64 sum = raw_ping(c);
  ::shutdown(c, SHUT_WR);
  echo.join();
  ::close(s);
  ::close(c);
  ::close(l);
  return sum;
}

u64 unix_rtt_kelm() {
  auto [c, s] = UnixStream::pair().unwrap();
  // The init-capture makes an ordinary reference out of the structured binding s. The thread uses
  // s in place, so s has to outlive it, which the join guarantees.
  std::thread echo([&s = s] { kelm_echo(s); });
  u64 sum = kelm_ping(c);
  c.shutdown(kelm::std::net::Shutdown::Write).unwrap();
  echo.join();
  return sum;
}

u64 unix_rtt_raw() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) ::abort();
  std::thread echo([&] { raw_echo(fds[1]); });
  u64 sum = raw_ping(fds[0]);
  ::shutdown(fds[0], SHUT_WR);
  echo.join();
  ::close(fds[0]);
  ::close(fds[1]);
  return sum;
}

// ------------------------------------------------------------------ accept + connect

// The server closes first and the client waits for that, so the closed
// connections linger on the server's side and the client's ports are free
// again at once (tens of thousands of client-side lingering connections
// would make the port search of every later connect slower).

int accept_kelm() {
  TcpListener l = TcpListener::bind("127.0.0.1:0").unwrap();
  SocketAddr a = l.local_addr().unwrap();
  int accepted = 0;
  // conn is destroyed at the end of each pass, and that close is what releases the client waiting
  // in read. Only this thread touches accepted until the join.
  std::thread server([&] {
    for (int i = 0; i < CONNECTIONS; ++i) {
      auto conn = l.accept().unwrap();
      ++accepted;
    }
  });
  u8 b;
  // The client blocks in read until the server has closed, so connections are made strictly one
  // after another and the listen queue never builds up.
  for (int i = 0; i < CONNECTIONS; ++i) {
    TcpStream c = TcpStream::connect(a).unwrap();
    (void)c.read(Slice<u8>(&b, 1));
  }
  server.join();
  return accepted;
}

int accept_raw() {
  sockaddr_in addr;
  int l = raw_listener(addr);
  int accepted = 0;
  std::thread server([&] {
    for (int i = 0; i < CONNECTIONS; ++i) {
      sockaddr_storage peer;
      // accept overwrites len with the size of the address it stored, so it is set afresh for each
      // call. sockaddr_storage has room for an address of any family.
      socklen_t len = sizeof peer;
      int s = ::accept(l, reinterpret_cast<sockaddr*>(&peer), &len);
      if (s < 0) ::abort();
      ::close(s);
      ++accepted;
    }
  });
  u8 b;
  for (int i = 0; i < CONNECTIONS; ++i) {
    int c = raw_connect(addr);
    (void)::recv(c, &b, 1, 0);
    ::close(c);
  }
  server.join();
  ::close(l);
  return accepted;
}

// ------------------------------------------------------------------ address text

struct AddrInputs {
  // Entry i of v4_text is the text of v4[i], and likewise for v6. The binary forms are in network
  // byte order, as inet_ntop expects.
  std::vector<in_addr> v4;
  std::vector<in6_addr> v6;
  std::vector<std::string> v4_text, v6_text;
};

// Addresses with runs of zero groups; none in the IPv4-embedded ranges,
// whose spelling differs between the two printers.
const AddrInputs& addr_inputs() {
  // Built once, on the first call, which main makes before any timing. The fixed seed gives the
  // same addresses in every run.
  static AddrInputs in = [] {
    AddrInputs a;
    std::mt19937_64 rng(42);
    char buf[INET6_ADDRSTRLEN];
    while (a.v4.size() < ADDRS) {
      in_addr x;
      x.s_addr = static_cast<u32>(rng());
      a.v4.push_back(x);
      a.v4_text.push_back(::inet_ntop(AF_INET, &x, buf, sizeof buf));
    }
    while (a.v6.size() < ADDRS) {
      u16 seg[8];
      u64 r = rng();
      // Bits 0, 3, ..., 21 of r each decide whether one group is zero, so about half are: r = 9
      // clears groups 0 and 1 and leaves the rest random. The shift is at most 47, which still
      // leaves 16 random bits to keep.
      for (int i = 0; i < 8; ++i) seg[i] = (r >> (i * 3)) & 1 ? 0 : static_cast<u16>(rng() >> (rng() % 48));
      Ipv6Addr ip(seg);
      // Skips before either push, so v6 and v6_text stay aligned; the loop counts accepted
      // addresses and simply draws again.
      if (ip.to_ipv4().is_some()) continue;
      in6_addr x = ip.into_inner();
      a.v6.push_back(x);
      a.v6_text.push_back(::inet_ntop(AF_INET6, &x, buf, sizeof buf));
    }
    return a;
  }();
  return in;
}

u64 parse_v4_kelm() {
  u64 sum = 0;
  for (const std::string& t : addr_inputs().v4_text)
    sum += Str::from_utf8_unchecked(t.data(), t.size()).parse<Ipv4Addr>().unwrap().to_bits();
  return sum;
}
u64 parse_v4_raw() {
  u64 sum = 0;
  for (const std::string& t : addr_inputs().v4_text) {
    in_addr a;
    if (::inet_pton(AF_INET, t.c_str(), &a) != 1) ::abort();
    sum += ntohl(a.s_addr);
  }
  return sum;
}
u64 parse_v6_kelm() {
  u64 sum = 0;
  for (const std::string& t : addr_inputs().v6_text)
    sum += static_cast<u64>(Str::from_utf8_unchecked(t.data(), t.size()).parse<Ipv6Addr>().unwrap().to_bits());
  return sum;
}
u64 parse_v6_raw() {
  u64 sum = 0;
  for (const std::string& t : addr_inputs().v6_text) {
    in6_addr a;
    if (::inet_pton(AF_INET6, t.c_str(), &a) != 1) ::abort();
    // Goes through the library's own conversion so that both sides reduce an address to the same
    // 64-bit number. The sum wraps modulo 2^64 on both sides alike.
    sum += static_cast<u64>(Ipv6Addr::from_inner(a).to_bits());
  }
  return sum;
}

// The texts' total length and a hash of them, so the two printers can be compared.
struct Texts {
  size_t len = 0;
  u64 hash = 0;
  // Multiplying before each addition makes the order of the bytes count: from zero, "ab" gives 97
  // * 1099511628211 + 98. Overflow wraps, as the type is unsigned.
  void add(const char* p, size_t n) {
    len += n;
    for (size_t i = 0; i < n; ++i) hash = hash * 1099511628211u + static_cast<u8>(p[i]);
  }
  bool operator==(const Texts&) const = default;
};

// Raw is deduced from the vector, but Addr appears only in the body and must be named by the
// caller. One string is cleared and refilled for each address; its 64 bytes exceed the 45
// characters of the longest IPv6 text.
template <class Addr, class Raw>
Texts display_kelm(const std::vector<Raw>& in, bool hash) {
  Texts t;
  kelm::alloc::string::String s = kelm::alloc::string::String::with_capacity(64);
  for (const Raw& r : in) {
    s.clear();
    (void)KELM_WRITE(s, "{}", Addr::from_inner(r));
    if (hash) t.add(s.data(), s.len());
    else t.len += s.len();
  }
  return t;
}
template <class Raw>
Texts display_raw(const std::vector<Raw>& in, int family, bool hash) {
  Texts t;
  char buf[INET6_ADDRSTRLEN];
  for (const Raw& r : in) {
    ::inet_ntop(family, &r, buf, sizeof buf);
    // inet_ntop returns a pointer and no length, so measuring the text is part of the raw side's
    // time.
    size_t n = ::strlen(buf);
    if (hash) t.add(buf, n);
    else t.len += n;
  }
  return t;
}

// ------------------------------------------------------------------ registration

template <class F>
void timed(benchmark::State& state, F f) {
  for (auto _ : state) benchmark::DoNotOptimize(f());
}

// Prints the usual console output and also collects the time of each repetition under its
// registered name, such as "tcp_rtt/raw", from which Finalize builds the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With repetitions the library also reports aggregates such as mean and stddev; only the
    // individual runs may enter the ratios.
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration) times_[r.run_name.function_name].push_back(r.GetAdjustedRealTime());
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-14s %10s %10s %10s %7s\n", "case", "median", "min", "max", "rounds");
    for (const char* c : {"tcp_bulk", "tcp_rtt", "unix_rtt", "accept", "parse_v4", "parse_v6", "display_v4",
                          "display_v6"}) {
      // For a case left out by a filter, the lookup creates an empty list. n is then 0 and the row
      // is skipped.
      const auto& ours = times_[std::string(c) + "/kelm"];
      const auto& peer = times_[std::string(c) + "/raw"];
      size_t n = std::min(ours.size(), peer.size());
      if (n == 0) continue;
      std::vector<double> r;
      // Pairs the i-th repetition of one side with the i-th of the other. Both are in the same
      // unit, so the unit cancels out.
      for (size_t i = 0; i < n; ++i) r.push_back(ours[i] / peer[i]);
      std::sort(r.begin(), r.end());
      // With 11 rounds this is r[5]; with an even count such as 4 it is the mean of r[1] and r[2].
      double median = n % 2 ? r[n / 2] : (r[n / 2 - 1] + r[n / 2]) / 2;
      std::printf("%-14s %9.3fx %9.3fx %9.3fx %7zu\n", c, median, r.front(), r.back(), n);
    }
    std::printf("(our time over the raw calls' time; below 1 is faster)\n");
  }

 private:
  std::map<std::string, std::vector<double>> times_;
};

void check(bool same, const char* what) {
  if (!same) {
    std::fprintf(stderr, "net_bench: the two sides of %s differ\n", what);
    ::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const AddrInputs& in = addr_inputs();
  // Both sides must do the same work before anything is timed.
  check(bulk_kelm(true) == bulk_raw(true) && bulk_raw(false).bytes == BULK, "tcp_bulk");
  check(tcp_rtt_kelm() == tcp_rtt_raw(), "tcp_rtt");
  check(unix_rtt_kelm() == unix_rtt_raw(), "unix_rtt");
  check(accept_kelm() == accept_raw(), "accept");
  check(parse_v4_kelm() == parse_v4_raw(), "parse_v4");
  check(parse_v6_kelm() == parse_v6_raw(), "parse_v6");
  check(display_kelm<Ipv4Addr>(in.v4, true) == display_raw(in.v4, AF_INET, true), "display_v4");
  check(display_kelm<Ipv6Addr>(in.v6, true) == display_raw(in.v6, AF_INET6, true), "display_v6");

  // Each repetition is one full run of the workload, giving 11 samples per side. Repetitions are
  // also what random interleaving shuffles, so one long run of many iterations would not mix the
  // two sides.
  auto reg = [](const char* name, auto f) {
    benchmark::RegisterBenchmark(name, [f](benchmark::State& s) { timed(s, f); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(11)
        ->ReportAggregatesOnly(false);
  };
  reg("tcp_bulk/kelm", [] { return bulk_kelm(false).bytes; });
  reg("tcp_bulk/raw", [] { return bulk_raw(false).bytes; });
  reg("tcp_rtt/kelm", tcp_rtt_kelm);
  reg("tcp_rtt/raw", tcp_rtt_raw);
  reg("unix_rtt/kelm", unix_rtt_kelm);
  reg("unix_rtt/raw", unix_rtt_raw);
  reg("accept/kelm", accept_kelm);
  reg("accept/raw", accept_raw);
  reg("parse_v4/kelm", parse_v4_kelm);
  reg("parse_v4/raw", parse_v4_raw);
  reg("parse_v6/kelm", parse_v6_kelm);
  reg("parse_v6/raw", parse_v6_raw);
  // Passing false leaves out the hashing, so the timed run only formats and adds up lengths.
  reg("display_v4/kelm", [&in] { return display_kelm<Ipv4Addr>(in.v4, false).len; });
  reg("display_v4/raw", [&in] { return display_raw(in.v4, AF_INET, false).len; });
  reg("display_v6/kelm", [&in] { return display_kelm<Ipv6Addr>(in.v6, false).len; });
  reg("display_v6/raw", [&in] { return display_raw(in.v6, AF_INET6, false).len; });

  std::vector<char*> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  bool given = false;
  // Matches the flag by prefix, so any value given on the command line, including false, takes
  // precedence over the default.
  for (char* a : args) given |= std::string(a).rfind("--benchmark_enable_random_interleaving", 0) == 0;
  if (!given) args.insert(args.begin() + 1, interleave);
  // The count is taken before the terminating null is added, because argc does not include it.
  argc = static_cast<int>(args.size());
  args.push_back(nullptr);
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

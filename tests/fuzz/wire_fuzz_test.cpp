// Wire fuzzing: camsim's socket protocol under random and mutated requests, and the device link
// against malformed replies. Seeded and bounded; a failure names the seed that repeats it.
#include "camsim/camsim.h"
#include "devlink/device_link.h"
#include "devlink/driver/driver.h"
#include "platform/message.h"
#include "tests/integration/camsim/raw_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <list>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace camsim_test;
using namespace std::chrono_literals;

constexpr uint32_t kMaxInput = 64;
constexpr uint32_t kMaxOutput = 8u << 20;

uint64_t Seed()
{
	const char *text = std::getenv("FUZZ_SEED");
	return text && *text ? std::strtoull(text, nullptr, 0) : 20261218;
}

// Rounds of the short form unless FUZZ_ROUNDS asks for more.
int Rounds(int shortForm)
{
	const char *text = std::getenv("FUZZ_ROUNDS");
	const int rounds = text && *text ? std::atoi(text) : 0;
	return rounds > 0 ? rounds : shortForm;
}

size_t OpenDescriptors()
{
	size_t count = 0;
	for ([[maybe_unused]] const auto &entry :
	     std::filesystem::directory_iterator("/proc/self/fd"))
		++count;
	return count;
}

void SetReceiveTimeout(int fd, int ms)
{
	timeval timeout { ms / 1000, (ms % 1000) * 1000 };
	setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

// What camsim must do with a byte stream on one connection: the output
// lengths of the answers it gives, in order, and whether it then closes the
// connection as malformed. Written from the wire format, apart from the
// server's own parser.
struct Expectation {
	std::vector<uint32_t> answers;
	bool malformed = false;
};

Expectation Expect(const std::vector<uint8_t> &stream)
{
	Expectation expect;
	size_t at = 0;
	while (at < stream.size()) {
		if (stream.size() - at < 12) {
			expect.malformed = true;
			break;
		}
		const uint32_t input = GetLe32(&stream[at + 4]);
		const uint32_t output = GetLe32(&stream[at + 8]);
		if (input > kMaxInput || output > kMaxOutput || stream.size() - at - 12 < input) {
			expect.malformed = true;
			break;
		}
		expect.answers.push_back(output);
		at += 12 + input;
	}
	return expect;
}

std::vector<uint8_t> Request(uint32_t code, const std::vector<uint8_t> &input, uint32_t output)
{
	std::vector<uint8_t> bytes;
	PutLe32(&bytes, code);
	PutLe32(&bytes, static_cast<uint32_t>(input.size()));
	PutLe32(&bytes, output);
	bytes.insert(bytes.end(), input.begin(), input.end());
	return bytes;
}

// A request the server should like, or nearly: known and unknown codes,
// plausible and odd lengths.
std::vector<uint8_t> PlausibleRequest(std::mt19937_64 &rng)
{
	auto pick = [&](auto... values) {
		const uint32_t table[] = { static_cast<uint32_t>(values)... };
		return table[rng() % (sizeof...(values))];
	};
	switch (rng() % 6) {
	case 0:
		return Request(kVendorRequest, VendorBlock(static_cast<uint32_t>(rng())),
		               pick(4, 4, 4, 0, 8));
	case 1:
		return Request(kVendorRequest, VendorBlock(0x610000 | (rng() & 0xFFFF)), 4);
	case 2:
		return Request(kBulkRead, Pipe(pick(1, 1, 1, 0, 2)),
		               pick(1, 512, 0x4000, 0x18000, 0x60000, 0, rng() % (kMaxOutput + 1)));
	case 3:
		return Request(kGetPipeInfo, {}, pick(1024, 1024, 16, 0));
	case 4:
		return Request(kAbortPipe, Pipe(pick(1, 1, 0)), 0);
	default: {
		std::vector<uint8_t> input(rng() % (kMaxInput + 1));
		for (uint8_t &byte : input)
			byte = static_cast<uint8_t>(rng());
		return Request(pick(0, 0x222004, 0xFFFFFFFF, 0x22205D, rng()), input,
		               static_cast<uint32_t>(rng() % 64));
	}
	}
}

// Mutations: a byte changed, a length field set to an edge value, the
// request cut short or followed by junk.
void Mutate(std::vector<uint8_t> &bytes, std::mt19937_64 &rng)
{
	switch (rng() % 4) {
	case 0:
		if (!bytes.empty())
			bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
		break;
	case 1: {
		const uint32_t edges[] = { 0,
			                   1,
			                   4,
			                   64,
			                   65,
			                   kMaxOutput,
			                   kMaxOutput + 1,
			                   0x7FFFFFFF,
			                   0xFFFFFFFF,
			                   static_cast<uint32_t>(rng()) };
		const size_t field = 4 + 4 * (rng() % 2);
		const uint32_t value = edges[rng() % std::size(edges)];
		for (int i = 0; i < 4; ++i)
			bytes[field + i] = static_cast<uint8_t>(value >> (8 * i));
		break;
	}
	case 2:
		bytes.resize(rng() % bytes.size());
		break;
	default:
		for (size_t n = rng() % 16; n > 0; --n)
			bytes.push_back(static_cast<uint8_t>(rng()));
		break;
	}
}

// One connection of a fuzzer: a few requests in one stream, then the write
// side shut, or left open (the server's request time-out ends it), or the
// connection dropped without reading. Checks what came back against Expect.
void FuzzSession(const std::string &path, std::mt19937_64 &rng, std::atomic<int> &failures)
{
	std::vector<uint8_t> stream;
	const int requests = 1 + static_cast<int>(rng() % 3);
	for (int n = 0; n < requests; ++n) {
		std::vector<uint8_t> request = PlausibleRequest(rng);
		if (rng() % 3 == 0)
			Mutate(request, rng);
		stream.insert(stream.end(), request.begin(), request.end());
	}
	const int ending = static_cast<int>(rng() % 10);
	const bool dropEarly = ending == 0;
	const bool leaveOpen = ending == 1;

	RawClient client(path);
	if (!client.connected()) {
		++failures;
		ADD_FAILURE() << "camsim refused a connection";
		return;
	}
	SetReceiveTimeout(client.fd(), 5000);
	if (!client.SendRaw(stream)) {
		// The server may close on a malformed head before all of it is sent.
		if (!Expect(stream).malformed) {
			++failures;
			ADD_FAILURE() << "camsim stopped reading a well-formed stream";
		}
		return;
	}
	if (dropEarly)
		return;
	if (!leaveOpen)
		shutdown(client.fd(), SHUT_WR);

	const Expectation expect = Expect(stream);
	for (size_t i = 0; i < expect.answers.size(); ++i) {
		const Reply reply = client.ReadReply(expect.answers[i]);
		if (!reply.answered || reply.ok > 1) {
			++failures;
			ADD_FAILURE() << "answer " << i << " of " << expect.answers.size()
			              << " missing or broken (ok " << reply.ok << ")";
			return;
		}
	}
	if (expect.malformed || !leaveOpen) {
		if (!client.ClosedByPeer(3000)) {
			++failures;
			ADD_FAILURE() << "camsim kept a connection it should have closed";
		}
	}
}

TEST(WireFuzz, CamsimKeepsServingThroughRandomAndMutatedRequests)
{
	const uint64_t seed = Seed();
	SCOPED_TRACE("FUZZ_SEED=" + std::to_string(seed));
	TempDir dir;
	ASSERT_FALSE(dir.path().empty());
	const size_t descriptorsBefore = OpenDescriptors();
	{
		camsim::ServerOptions options;
		options.dir = dir.path();
		options.indexes = { 0 };
		options.pacing = false;
		options.keepLog = false;
		options.idleTimeoutMs = 2000;
		options.requestTimeoutMs = 300;
		camsim::Server server(options);
		std::string error;
		ASSERT_TRUE(server.Start(&error)) << error;
		const std::string path = dir / "LumoPel-0";

		std::atomic<bool> fuzzing { true };
		std::atomic<int> failures { 0 };
		std::atomic<int> answered { 0 };
		// The well-behaved client: one connection, a status read after
		// another, each answered in time and right.
		std::thread wellBehaved([&] {
			RawClient client(path);
			SetReceiveTimeout(client.fd(), 3000);
			while (fuzzing) {
				bool ok = false;
				const uint32_t word = client.Command(0x610000, &ok);
				if (!ok || word >> 24 != 0x61) {
					++failures;
					ADD_FAILURE()
					    << "the well-behaved client got no answer or a "
					       "wrong one after "
					    << answered << " answers";
					return;
				}
				++answered;
				std::this_thread::sleep_for(2ms);
			}
		});

		const int rounds = Rounds(120);
		std::vector<std::thread> fuzzers;
		for (int f = 0; f < 4; ++f) {
			fuzzers.emplace_back([&, f] {
				std::mt19937_64 rng(seed + static_cast<uint64_t>(f));
				for (int round = 0; round < rounds && failures == 0; ++round) {
					if (rng() % 40 == 0) {
						// Many connections at once, each a few stray
						// bytes, then all gone.
						std::list<RawClient> crowd;
						for (int n = 0; n < 40; ++n) {
							crowd.emplace_back(path);
							std::vector<uint8_t> bytes(rng() % 12);
							for (uint8_t &b : bytes)
								b = static_cast<uint8_t>(rng());
							crowd.back().SendRaw(bytes);
						}
						continue;
					}
					FuzzSession(path, rng, failures);
				}
			});
		}
		for (std::thread &fuzzer : fuzzers)
			fuzzer.join();
		fuzzing = false;
		wellBehaved.join();
		EXPECT_EQ(failures, 0);
		EXPECT_GT(answered, 0);

		// Still whole after all of it.
		RawClient after(path);
		bool ok = false;
		after.Command(0x610000, &ok);
		EXPECT_TRUE(ok);
		after.Close();
		server.Stop();
	}
	EXPECT_EQ(OpenDescriptors(), descriptorsBefore) << "descriptors left open";
}

// How the fake camera below answers one request.
enum class ReplyKind {
	Valid,
	Refused,       // ok 0, nothing returned: a failure the link must report
	NoAnswer,      // the connection closes instead
	ShortHeader,   // part of the 8-byte answer head, then closed
	ShortBody,     // fewer bytes than the head announces, then closed
	Oversized,     // more bytes returned than were asked for
	InvalidStatus, // an ok word other than 0 or 1
	Garbage,       // random bytes, then closed
	Late,          // a valid answer after the caller has stopped waiting
};
constexpr ReplyKind kBadReplies[] = { ReplyKind::Refused,     ReplyKind::NoAnswer,
	                              ReplyKind::ShortHeader, ReplyKind::ShortBody,
	                              ReplyKind::Oversized,   ReplyKind::InvalidStatus,
	                              ReplyKind::Garbage };
constexpr auto kLateBy = 400ms;

// A camera socket that answers each request as it is told, per control code;
// an untold request gets a valid answer.
class FakeCamera {
public:
	FakeCamera(const std::string &path, uint64_t seed) : rng_(seed)
	{
		listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_un address {};
		address.sun_family = AF_UNIX;
		std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
		if (bind(listenFd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
		    listen(listenFd_, 16) != 0 || pipe(stopPipe_) != 0)
			return;
		acceptor_ = std::thread([this] { Accept(); });
	}
	~FakeCamera()
	{
		if (acceptor_.joinable()) {
			[[maybe_unused]] ssize_t ignored = write(stopPipe_[1], "x", 1);
			acceptor_.join();
		}
		{
			std::lock_guard lock(mutex_);
			stopping_ = true;
			for (int fd : connections_)
				shutdown(fd, SHUT_RDWR);
		}
		for (std::thread &thread : servers_)
			thread.join();
		close(listenFd_);
		close(stopPipe_[0]);
		close(stopPipe_[1]);
	}
	bool listening() const { return acceptor_.joinable(); }

	// The next request with code gets kind; a valid vendor answer carries value.
	void Tell(uint32_t code, ReplyKind kind, uint32_t value = 0)
	{
		std::lock_guard lock(mutex_);
		told_[code].push_back({ kind, value });
	}

private:
	struct Told {
		ReplyKind kind;
		uint32_t value;
	};

	void Accept()
	{
		for (;;) {
			pollfd fds[2] = { { listenFd_, POLLIN, 0 }, { stopPipe_[0], POLLIN, 0 } };
			if (poll(fds, 2, -1) < 0 || fds[1].revents)
				return;
			const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
			if (fd < 0)
				continue;
			std::lock_guard lock(mutex_);
			connections_.push_back(fd);
			servers_.emplace_back([this, fd] { Serve(fd); });
		}
	}

	void Serve(int fd)
	{
		for (;;) {
			uint8_t header[12];
			if (!ReadExact(fd, header, sizeof header))
				break;
			const uint32_t code = GetLe32(header);
			const uint32_t inputLength = GetLe32(header + 4);
			const uint32_t outputLength = GetLe32(header + 8);
			std::vector<uint8_t> input(std::min(inputLength, kMaxInput));
			if (inputLength > kMaxInput || !ReadExact(fd, input.data(), input.size()))
				break;
			Told told { ReplyKind::Valid, 0x61800000 };
			// Shared memory is refused, as by a camsim without it: the
			// link then reads every frame through the socket.
			if (code == devlink::driver::kSimShareMemory ||
			    code == devlink::driver::kSimBulkReadShared)
				told.kind = ReplyKind::Refused;
			std::vector<uint8_t> junk(1 + Random() % 40);
			{
				std::lock_guard lock(mutex_);
				auto &queue = told_[code];
				if (!queue.empty()) {
					told = queue.front();
					queue.pop_front();
				}
				for (uint8_t &b : junk)
					b = static_cast<uint8_t>(rng_());
			}
			if (!Answer(fd, code, outputLength, told, junk))
				break;
		}
		std::lock_guard lock(mutex_);
		connections_.erase(std::find(connections_.begin(), connections_.end(), fd));
		close(fd);
	}

	// False when the connection is to be closed after the answer.
	bool Answer(int fd, uint32_t code, uint32_t outputLength, const Told &told,
	            const std::vector<uint8_t> &junk)
	{
		std::vector<uint8_t> body;
		if (code == kVendorRequest)
			body = { static_cast<uint8_t>(told.value >> 24),
				 static_cast<uint8_t>(told.value >> 16),
				 static_cast<uint8_t>(told.value >> 8),
				 static_cast<uint8_t>(told.value) };
		else if (code == kGetPipeInfo) {
			body.assign(std::min<uint32_t>(outputLength, 1024), 0);
			if (body.size() >= 56) {
				body[12] = 2;      // two pipes
				body[16 + 20] = 0; // the second one's packet size: 512
				body[16 + 21] = 2;
			}
		} else if (code == kBulkRead)
			body.assign(outputLength, 0x5A);
		body.resize(std::min<size_t>(body.size(), outputLength));
		std::vector<uint8_t> answer;
		auto head = [&](uint32_t ok, uint32_t count) {
			PutLe32(&answer, ok);
			PutLe32(&answer, count);
		};
		switch (told.kind) {
		case ReplyKind::Late:
			std::this_thread::sleep_for(kLateBy);
			[[fallthrough]];
		case ReplyKind::Valid:
			head(1, static_cast<uint32_t>(body.size()));
			answer.insert(answer.end(), body.begin(), body.end());
			return Send(fd, answer);
		case ReplyKind::Refused:
			head(0, 0);
			return Send(fd, answer);
		case ReplyKind::NoAnswer:
			return false;
		case ReplyKind::ShortHeader:
			head(1, static_cast<uint32_t>(body.size()));
			answer.resize(junk.size() % 8);
			Send(fd, answer);
			return false;
		case ReplyKind::ShortBody:
			head(1, static_cast<uint32_t>(body.size()) + 1 + junk[0] % 8);
			answer.insert(answer.end(), body.begin(), body.end());
			Send(fd, answer);
			return false;
		case ReplyKind::Oversized:
			head(1, junk.size() % 2 ? 0xFFFFFFFF : outputLength + 1);
			answer.insert(answer.end(), junk.begin(), junk.end());
			Send(fd, answer);
			return false;
		case ReplyKind::InvalidStatus:
			head(2 + junk[0] % 250, static_cast<uint32_t>(body.size()));
			answer.insert(answer.end(), body.begin(), body.end());
			return Send(fd, answer);
		case ReplyKind::Garbage:
			Send(fd, junk);
			return false;
		}
		return false;
	}

	static bool ReadExact(int fd, void *buffer, size_t n)
	{
		auto *bytes = static_cast<uint8_t *>(buffer);
		for (size_t done = 0; done < n;) {
			const ssize_t got = recv(fd, bytes + done, n - done, 0);
			if (got <= 0)
				return false;
			done += static_cast<size_t>(got);
		}
		return true;
	}
	static bool Send(int fd, const std::vector<uint8_t> &bytes)
	{
		return bytes.empty() || send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
		                            static_cast<ssize_t>(bytes.size());
	}
	uint64_t Random()
	{
		std::lock_guard lock(mutex_);
		return rng_();
	}

	int listenFd_ = -1;
	int stopPipe_[2] = { -1, -1 };
	std::thread acceptor_;
	std::mutex mutex_; // guards everything below
	std::mt19937_64 rng_;
	bool stopping_ = false;
	std::map<uint32_t, std::deque<Told>> told_;
	std::vector<int> connections_;
	std::vector<std::thread> servers_;
};

// The messages the link shows, as they come.
class Messages {
public:
	Messages()
	{
		previous_ = platform::SetMessageHandler([this](const platform::Message &m) {
			std::lock_guard lock(mutex_);
			captions_.push_back(m.caption);
			changed_.notify_all();
			return platform::MessageResult::Ok;
		});
	}
	~Messages() { platform::SetMessageHandler(previous_); }
	// Waits for count captions (a little longer when none are due, so that
	// a stray one shows) and takes them.
	std::vector<std::string> Take(size_t count)
	{
		std::unique_lock lock(mutex_);
		changed_.wait_for(lock, count ? 3s : 20ms,
		                  [&] { return captions_.size() >= count; });
		std::vector<std::string> taken;
		taken.swap(captions_);
		return taken;
	}

private:
	platform::MessageHandler previous_;
	std::mutex mutex_; // guards captions_
	std::condition_variable changed_;
	std::vector<std::string> captions_;
};

TEST(WireFuzz, DeviceLinkReportsEveryMalformedReply)
{
	const uint64_t seed = Seed();
	SCOPED_TRACE("FUZZ_SEED=" + std::to_string(seed));
	TempDir dir;
	ASSERT_FALSE(dir.path().empty());
	devlink::driver::SetSimulatorDirectory(dir.path());
	Messages messages;
	std::mt19937_64 rng(seed);
	{
		FakeCamera camera(dir / "LumoPel-0", seed ^ 0x5EED);
		ASSERT_TRUE(camera.listening());
		devlink::DeviceLinkOptions options;
		options.readyPollIntervalMs = 0;
		// A fatal failure ends a link's requests for good: each one is
		// followed by a fresh link, as by a fresh start of the program.
		std::unique_ptr<devlink::DeviceLink> held;
		uint32_t lastReply = 0;
		const auto fresh = [&] {
			held = std::make_unique<devlink::DeviceLink>(options);
			lastReply = 0;
			return held->ProbeDevice();
		};
		ASSERT_TRUE(fresh());
		// After a fatal failure: nothing goes out and nothing is said.
		const auto ended = [&] {
			EXPECT_TRUE(held->failed());
			EXPECT_EQ(held->Request(0x610000), lastReply);
			EXPECT_TRUE(messages.Take(0).empty())
			    << "a request spoke after the fatal failure";
			ASSERT_TRUE(fresh());
		};
		const int rounds = Rounds(60);
		for (int round = 0; round < rounds && !HasFailure(); ++round) {
			SCOPED_TRACE("round " + std::to_string(round));
			const bool good = rng() % 3 == 0;
			const ReplyKind kind =
			    good ? ReplyKind::Valid : kBadReplies[rng() % std::size(kBadReplies)];
			SCOPED_TRACE("reply kind " + std::to_string(static_cast<int>(kind)));
			switch (rng() % 4) {
			case 0: {
				const uint32_t value = 0x61800000 | static_cast<uint32_t>(round);
				camera.Tell(kVendorRequest, kind, value);
				const uint32_t reply = held->Request(0x610000);
				if (good)
					lastReply = value;
				EXPECT_EQ(reply, lastReply);
				EXPECT_EQ(messages.Take(good ? 0 : 1),
				          good ? std::vector<std::string> {}
				               : std::vector<std::string> { "Error (AEP00004)" });
				if (!good)
					ended();
				break;
			}
			case 1: {
				const uint32_t value = 0x61000000 | static_cast<uint32_t>(round);
				camera.Tell(kVendorRequest, kind, value);
				const uint32_t reply = held->RequestQuiet(0x610000);
				if (good)
					lastReply = value;
				EXPECT_EQ(reply, lastReply);
				if (!good) {
					EXPECT_FALSE(held->deviceOk());
				}
				EXPECT_TRUE(messages.Take(0).empty()) << "the quiet request spoke";
				break;
			}
			case 2: {
				camera.Tell(kGetPipeInfo, kind);
				const devlink::LinkSpeed speed = held->DetectHighSpeed(nullptr);
				EXPECT_EQ(speed, good ? devlink::LinkSpeed::High
				                      : devlink::LinkSpeed::Unknown);
				EXPECT_EQ(messages.Take(good ? 0 : 1),
				          good ? std::vector<std::string> {}
				               : std::vector<std::string> { "Error (AHL00002)" });
				if (!good)
					ended();
				break;
			}
			default: {
				// A frame read as the loop does it; a late answer comes after
				// the wait has ended and the pipe was aborted.
				const bool late = rng() % 4 == 0;
				camera.Tell(kBulkRead, late ? ReplyKind::Late : kind);
				constexpr uint32_t kBytes = 0x18000;
				auto buffer = std::make_shared<std::vector<uint8_t>>(kBytes);
				auto job = std::make_shared<devlink::IoctlJob>();
				job->device = held->OpenDevice();
				ASSERT_NE(job->device, nullptr);
				job->output = buffer->data();
				job->outputLength = kBytes;
				job->outputOwner = buffer;
				job->completion = std::make_shared<platform::AutoResetEvent>();
				auto completion = job->completion;
				devlink::DeviceLink::StartIoctlJob(job);
				if (late) {
					EXPECT_FALSE(completion->Wait(100));
					EXPECT_TRUE(held->AbortPipe());
					job.reset();
					buffer.reset();
					ASSERT_TRUE(completion->Wait(3000))
					    << "the late answer was lost";
				} else {
					ASSERT_TRUE(completion->Wait(3000));
					EXPECT_EQ(job->result.load(), good ? 1 : 0);
					if (good) {
						EXPECT_EQ(job->bytesReturned.load(), kBytes);
					}
				}
				EXPECT_TRUE(messages.Take(0).empty());
				break;
			}
			}
		}
	}
	devlink::driver::SetSimulatorDirectory({});
}

} // namespace

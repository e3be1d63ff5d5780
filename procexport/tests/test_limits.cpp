// RDAV in both byte orders of the client, and the server's size limits
// taken exactly (accepted) and one byte over (refused): the request payload,
// the bytes of one READ and of one RDAV.
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "pe_fixture.h"
#include "procexport/procexport.h"
#include "taltest/bounds.h"

namespace {

using namespace petest;

// The fixture's tree with a FIFO time-out long enough for a slow (loaded)
// machine: a megabyte of words goes through the 64 KiB FIFO while the
// server reads it.
class Limits : public ExportTest {
protected:
  const char *fifoConfig() override { return "fifo size=65536 timeout=60000\n"; }
  // A greeted client holding the processor, in the byte order asked for.
  void openClient(Client *c, const char *order) {
    ASSERT_TRUE(c->connectTo(port, taltest::kEventBoundMs));
    ASSERT_EQ(c->packet(taltest::kEventBoundMs), GREETING);
    ASSERT_EQ(c->ask(std::string("INFO|ByteOrder=") + order), "Ack|");
    ASSERT_EQ(c->ask("OPEN|"), "Ack|");
  }
};

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s += static_cast<char>(x);
  return s;
}

// RDAV returns the words that are there, least significant byte first, or
// most significant first for a big-endian client.  (A chunk is read whole
// once the status shows output: the chunks here fit the words there.)
TEST_F(Limits, ReadAvailableInBothByteOrders) {
  ASSERT_NO_FATAL_FAILURE(startServer({"-log:both"}));
  struct Case {
    const char *order, *request;
    std::string want;
  } cases[] = {
      {"LittleEndian", "RDAV|6|6|", "Ack|" + bytes({0x02, 0x01, 0xCD, 0xAB, 0x78, 0x56})},
      {"BigEndian", "RDAV|6|6|", "Ack|" + bytes({0x01, 0x02, 0xAB, 0xCD, 0x56, 0x78})},
      {"BigEndian", "RDAV|6|2|", "Ack|" + bytes({0x01, 0x02, 0xAB, 0xCD, 0x56, 0x78})},     // a word a chunk
      {"LittleEndian", "RDAV|4|100|", "Ack|" + bytes({0x02, 0x01, 0xCD, 0xAB})},           // two of the three
      {"BigEndian", "RDAV|100|6|", "Ack|" + bytes({0x01, 0x02, 0xAB, 0xCD, 0x56, 0x78})},   // all there is
      {"LittleEndian", "RDAV|100|2|", "Ack|" + bytes({0x02, 0x01, 0xCD, 0xAB, 0x78, 0x56})},
  };
  // One connection throughout: INFO may change the byte order at any time.
  Client client;
  ASSERT_NO_FATAL_FAILURE(openClient(&client, "LittleEndian"));
  for (const Case &c : cases) {
    ASSERT_EQ(client.ask(std::string("INFO|ByteOrder=") + c.order), "Ack|");
    answer({0x0102, 0xABCD, 0x5678});
    EXPECT_EQ(client.ask(c.request), c.want) << c.order << " " << c.request;
    // Nothing left over for the next case; none there: an empty Ack.
    client.ask("RDAV|100|2|");
    EXPECT_EQ(client.ask("RDAV|100|2|"), "Ack|") << c.order;
  }
}

// What the server takes at most, and one byte more.
TEST_F(Limits, EachLimitExactlyAndOneByteOver) {
  ASSERT_NO_FATAL_FAILURE(startServer({"-log:both"}));
  Client c;
  ASSERT_NO_FATAL_FAILURE(openClient(&c, "LittleEndian"));

  // RDAV: a total of PE_MAX_READ bytes is taken (and returns the words there).
  answer({0x0102, 0x0304});
  EXPECT_EQ(c.ask("RDAV|" + std::to_string(PE_MAX_READ) + "|2|"),
            "Ack|" + bytes({0x02, 0x01, 0x04, 0x03}));
  EXPECT_EQ(c.ask("RDAV|" + std::to_string(PE_MAX_READ + 1) + "|2|"), "Nak|Rdav size too large");

  // READ: PE_MAX_READ bytes come whole (fed through the FIFO meanwhile).
  EXPECT_EQ(c.ask("READ|" + std::to_string(PE_MAX_READ + 1) + "|"), "Nak|Read size too large");
  Words big(PE_MAX_READ / 2);
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<uint16_t>(i * 40503u >> 3);
  struct Feed {
    int fd;
    const Words *w;
    size_t done;
  } feed{proc, &big, 0};
  pthread_t feeder;
  ASSERT_EQ(pthread_create(
                &feeder, nullptr,
                [](void *p) -> void * {
                  Feed *f = static_cast<Feed *>(p);
                  const size_t all = 2 * f->w->size();
                  const char *from = reinterpret_cast<const char *>(f->w->data());
                  while (f->done < all) {
                    ssize_t k = vez_write(f->fd, from + f->done, all - f->done);
                    if (k <= 0) break;   // the time-out passed with the FIFO full
                    f->done += static_cast<size_t>(k);
                  }
                  return nullptr;
                },
                &feed),
            0);
  ASSERT_TRUE(c.send("READ|" + std::to_string(PE_MAX_READ) + "|"));
  const std::string got = c.packet(taltest::kEventBoundMs);
  pthread_join(feeder, nullptr);
  EXPECT_EQ(feed.done, 2 * big.size());
  ASSERT_EQ(got.size(), 4u + PE_MAX_READ) << got.substr(0, 64);
  EXPECT_EQ(got.substr(0, 4), "Ack|");
  EXPECT_EQ(memcmp(got.data() + 4, big.data(), PE_MAX_READ), 0);

  // A request payload of PE_MAX_PACKET bytes is read and answered (INFO
  // ignores items without a value) and the connection serves on.
  const std::string info = "INFO|" + std::string(PE_MAX_PACKET - 5, 'x');
  ASSERT_EQ(info.size(), static_cast<size_t>(PE_MAX_PACKET));
  EXPECT_EQ(c.ask(info), "Ack|");
  EXPECT_EQ(c.ask("STAT|").substr(0, 4), "Ack|");
  // One byte more is refused from the length alone, before the payload is
  // read, and the connection ends.
  char head[16];
  snprintf(head, sizeof head, "%08dINFO|", PE_MAX_PACKET + 1);
  ASSERT_EQ(::send(c.fd, head, 13, MSG_NOSIGNAL), 13);
  EXPECT_EQ(c.packet(taltest::kEventBoundMs), "Nak|Packet too large");
  EXPECT_TRUE(c.closedByPeer(taltest::kEventBoundMs));
}

}  // namespace

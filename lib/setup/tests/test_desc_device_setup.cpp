// Output devices: round trips of every device type and medium, the counted
// device array, members chosen by type (and restarted from their defaults
// when the type changes), network field groups and the scrambled password.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "desc_roundtrip.h"
#include "taltest/tree.h"
#include "tal/tavo_setup.h"

using namespace desctest;

namespace {

class DeviceTest : public taltest::TreeTest {};

// Defaults as a reader gets them: zero bytes, then one defaults pass.
device_setup defaults() {
  auto a = zeroed<device_setup>();
  EXPECT_EQ(lim_bind_tavo("device_setup", &a, LIM_MODE_DEFAULT, nullptr), TAL_SUCCESS);
  return a;
}

std::string write(device_setup &a, int mode = LIM_MODE_WRITE) {
  return pass_text(lim_bind_tavo, "device_setup", a, mode);
}

tal_status read_dev(device_setup &a, const std::string &text, int mode = LIM_MODE_READ) {
  return read_text(lim_bind_tavo, "device_setup", a, text, mode);
}

// A device of the given type whose member holds its defaults (the union
// cleared first, as a reader does when the type changes).
device_def device(uint8_t type, const char *alias) {
  device_def d;
  memset(&d, 0, sizeof d);
  // Each defaults pass fills the member of the type on entry (a nested
  // member on the second pass) and sets the default type.
  for (int pass = 0; pass < 2; pass++) {
    d.idev_type = type;
    EXPECT_EQ(lim_bind_tavo("device_def", &d, LIM_MODE_DEFAULT, nullptr), TAL_SUCCESS);
  }
  d.idev_type = type;
  snprintf(d.salias, sizeof d.salias, "%s", alias);
  return d;
}

device_def network(uint8_t format, uint8_t notify, uint8_t copy) {
  device_def d = device(DEV_NETWORK, "net");
  network_device &n = d.dsi.network;
  n.ifile_format = format;
  n.inotify_scheme = notify;
  n.icopy_scheme = copy;
  // Fields of the groups that these codes choose, set whole.
  if (format == 3 || format == 7 || format == 8 || format == 9 || format == 10 || format == 11) {
    n.iheight = 600;
    n.iwidth = 800;
  }
  if (format == 4) {
    n.iheight = 300;
    n.iwidth = 200;
  }
  if (format == 11) {
    n.iCommandLineSyntax = 1;
    strcpy(n.sPipeName, "topipe");
  }
  if (notify == 4 || notify == 6) n.itcpip_port = 40000;
  if (copy == 3) {
    strcpy(n.sUserName, "ftpuser");
    strcpy(n.sPassword, "S3cr\"t\\pw");
    strcpy(n.sScriptName, "myftp");
  }
  if (copy == 2 || copy == 4) strcpy(n.sUserName, "radar");
  strcpy(n.snode_name, "products.example");
  strcpy(n.sdirectory, "/data/in");
  return d;
}

// One device of every kind.
device_setup every_kind() {
  device_setup a = defaults();
  device_def list[] = {
      device(DEV_PRINTER, "printer"), device(DEV_WINDOW, "window"), device(DEV_ARCHIVE, "tape"),
      device(DEV_ARCHIVE, "mo"),      device(DEV_ARCHIVE, "lda"),   device(DEV_ARCHIVE, "dvd"),
      network(4, 4, 3),               network(11, 6, 2),            network(3, 2, 4),
      network(5, 3, 0),               device(DEV_LINK, "link"),     device(DEV_PLACEHOLDER, "none"),
  };
  int n = 0;
  for (auto &d : list) a.def[n++] = d;
  a.idevcount = n;
  a.def[0].dsi.printer.iPaperSize = 3;
  strcpy(a.def[0].dsi.printer.squeue, "lp0");
  a.def[1].dsi.window.imoviecnt = 300;
  strcpy(a.def[1].dsi.window.sdisplay, ":0.0");
  for (int m = 0; m < 4; m++) {
    archive_device &ar = a.def[2 + m].dsi.archive;
    memset(&ar.asi, 0, sizeof ar.asi);
    ar.isub_type = static_cast<uint8_t>(m + 1);
  }
  strcpy(a.def[2].dsi.archive.asi.Tape.sdevice, "/dev/st0");
  a.def[3].dsi.archive.asi.Mo = {"/mnt/mo", "/dev/mo", "/dev/rmo", 1};
  strcpy(a.def[4].dsi.archive.asi.Lda.sDirectory, "/archive");
  a.def[5].dsi.archive.asi.Dvd = {"/mnt/dvd", "/dev/dvd", 500};
  a.def[10].dsi.link.isub_type = 2;
  a.def[10].iskip_time = 60;
  a.def[10].iunit_num = 24;
  return a;
}

TEST_F(DeviceTest, FilesRoundTrip) {
  auto rt = [](const device_setup &a) {
    auto set = zeroed<tavo_setup>();
    set.device = a;
    auto wr = [](const char *host, const device_setup *d) {
      auto s = zeroed<tavo_setup>();
      s.device = *d;
      return lim_write_tavo_member(host, &s, TAVO_MEMBER_DEVICE);
    };
    auto rd = [](const char *host, device_setup *d) {
      auto s = zeroed<tavo_setup>();
      tal_status st = lim_read_tavo_member(host, &s, TAVO_MEMBER_DEVICE);
      *d = s.device;
      return st;
    };
    file_round_trip(a, rd, wr, "setup_device.conf");
  };
  device_setup d = defaults();
  rt(d);
  EXPECT_EQ(file_text(config_path("setup_device.conf")),
            "device_setup.sVersion = \"8.09\"\ndevice_setup.idevcount = 0\n");
  device_setup k = every_kind();
  rt(k);
  std::string text = file_text(config_path("setup_device.conf"));
  EXPECT_TRUE(has_line(text, "device_setup.def[3].dsi.archive.asi.Mo.iFsType = 1"));
  EXPECT_TRUE(has_line(text, "device_setup.def[6].dsi.network.itcpip_port = 40000"));
  // The file holds a password: owner only.
  EXPECT_EQ(file_mode("setup_device.conf"), 0600u);
  EXPECT_EQ(text.find("S3cr"), std::string::npos);
}

TEST_F(DeviceTest, FileWithoutPasswordKeepsOrdinaryMode) {
  auto set = zeroed<tavo_setup>();
  set.device = defaults();
  umask(022);
  ASSERT_EQ(lim_write_tavo_member(nullptr, &set, TAVO_MEMBER_DEVICE), TAL_SUCCESS);
  EXPECT_EQ(file_mode("setup_device.conf"), 0644u);
  set.device.idevcount = 1;
  set.device.def[0] = network(1, 2, 3);
  ASSERT_EQ(lim_write_tavo_member(nullptr, &set, TAVO_MEMBER_DEVICE), TAL_SUCCESS);
  EXPECT_EQ(file_mode("setup_device.conf"), 0600u);
}

TEST(DeviceCount, OrdinaryAndFullWrites) {
  device_setup a = defaults();
  EXPECT_EQ(setuptest::count_lines(write(a)), 2);
  std::string w7 = write(a, LIM_MODE_COMPARE);
  EXPECT_TRUE(has_key(w7, "device_setup.def[23].idev_type"));
  EXPECT_EQ(setuptest::count_lines(w7), 2 + 24 * (4 + 7));
  // Zeroed then one defaults pass: every device a window without window
  // defaults (the type on entry was 0), which a second pass fills.
  EXPECT_EQ(a.def[5].idev_type, DEV_WINDOW);
  EXPECT_EQ(a.def[5].dsi.window.iwidth, 0);
  ASSERT_EQ(lim_bind_tavo("device_setup", &a, LIM_MODE_DEFAULT, nullptr), TAL_SUCCESS);
  EXPECT_EQ(a.def[5].dsi.window.iwidth, 640);

  // Only the counted devices in the ordinary write.
  device_setup k = every_kind();
  std::string w = write(k);
  EXPECT_TRUE(has_key(w, "device_setup.def[11].salias"));
  EXPECT_FALSE(has_key(w, "device_setup.def[12].salias"));
  EXPECT_TRUE(has_key(write(k, LIM_MODE_COMPARE), "device_setup.def[23].salias"));
  k.idevcount = -1;
  EXPECT_EQ(setuptest::count_lines(write(k)), 2);
}

TEST(DeviceCount, CountAboveTheArray) {
  device_setup a = defaults();
  ASSERT_EQ(read_dev(a, "device_setup.idevcount = 30\n"), TAL_SUCCESS);
  EXPECT_EQ(a.idevcount, 30);
  std::string w = write(a);
  EXPECT_TRUE(has_key(w, "device_setup.def[23].idev_type"));
  EXPECT_EQ(setuptest::count_lines(w), 2 + 24 * (4 + 7));
  // Repair takes the default 0 first and then repairs no device.
  a.def[0].iunit_num = 99;
  EXPECT_EQ(pass_text(lim_bind_tavo, "device_setup", a, LIM_MODE_REPAIR),
            "device_setup.idevcount changed from 30 to 0\n");
  EXPECT_EQ(a.idevcount, 0);
  EXPECT_EQ(a.def[0].iunit_num, 99);
  for (int mode : {int(LIM_MODE_STRICT), int(LIM_MODE_SELECTIVE)}) {
    device_setup b = defaults();
    b.idevcount = 5;
    tal_status st = read_dev(b, "device_setup.idevcount = 30\n", mode);
    EXPECT_EQ(tal_status_code(st), mode == LIM_MODE_STRICT ? LIM_OUT_OF_RANGE : LIM_NOT_SELECTIVE);
    EXPECT_EQ(setuptest::arg_text(st), "device_setup.idevcount");
    EXPECT_EQ(b.idevcount, 5);
  }
}

TEST(DeviceTypes, KeysOfEachType) {
  struct {
    device_def d;
    const char *present;
    const char *absent;
    int lines;
  } rows[] = {
      {device(DEV_PRINTER, "p"), "dsi.printer.squeue", "dsi.window", 4 + 4},
      {device(DEV_WINDOW, "w"), "dsi.window.sdisplay", "dsi.printer", 4 + 7},
      {device(DEV_ARCHIVE, "a"), "dsi.archive.asi.Tape.sdevice", "asi.Mo", 4 + 1 + 1},
      {device(DEV_LINK, "l"), "dsi.link.isub_type", "dsi.window", 4 + 4},
      {device(4, "x"), "salias", "dsi.", 4},
      {device(5, "x"), "salias", "dsi.", 4},
      {device(8, "x"), "salias", "dsi.", 4},
      {network(5, 2, 0), "dsi.network.snode_name", "iheight", 4 + 7},
      {network(6, 2, 1), "dsi.network.icopy_scheme", "iwidth", 4 + 7},
      {network(4, 2, 0), "dsi.network.iheight", "iCommandLineSyntax", 4 + 7 + 2},
      {network(11, 2, 0), "dsi.network.sPipeName", "itcpip_port", 4 + 7 + 4},
      {network(7, 4, 0), "dsi.network.itcpip_port", "sUserName", 4 + 7 + 2 + 1},
      {network(1, 6, 3), "dsi.network.sScriptName", "iwidth", 4 + 7 + 1 + 3},
      {network(1, 2, 2), "dsi.network.sUserName", "sPassword", 4 + 7 + 1},
  };
  for (auto &r : rows) {
    device_setup a = defaults();
    a.idevcount = 1;
    a.def[0] = r.d;
    std::string w = write(a);
    SCOPED_TRACE(w);
    EXPECT_NE(w.find(std::string("device_setup.def[0].") + r.present + " = "), std::string::npos);
    EXPECT_EQ(w.find(r.absent), std::string::npos);
    EXPECT_EQ(setuptest::count_lines(w), 2 + r.lines);
  }
  // Visiting orders: height before width; the pipe fields after the sizes;
  // the login group as user, password, script.
  device_setup a = defaults();
  a.idevcount = 2;
  a.def[0] = network(11, 4, 3);
  a.def[1] = device(DEV_PRINTER, "p");
  std::string w = write(a);
  const char *order[] = {"ifile_format", "iname_format", "iCompress", "inotify_scheme", "icopy_scheme",
                         "sdirectory", "snode_name", "iheight", "iwidth", "iCommandLineSyntax", "sPipeName",
                         "itcpip_port", "sUserName", "sPassword", "sScriptName"};
  size_t last = 0;
  for (const char *f : order) {
    size_t at = w.find(std::string("device_setup.def[0].dsi.network.") + f + " = ");
    ASSERT_NE(at, std::string::npos) << f;
    EXPECT_GT(at, last) << f;
    last = at;
  }
  EXPECT_LT(w.find("def[1].dsi.printer.iheight"), w.find("def[1].dsi.printer.iwidth"));
}

TEST(DeviceTypes, GroupDefaultsFollowTheCodes) {
  struct { uint8_t format, copy; int16_t height, width; const char *user, *script; } rows[] = {
      {4, 3, 160, 128, "", "ftp"},
      {3, 2, 480, 640, "operator", ""},
      {11, 4, 480, 640, "operator", ""},
      {5, 0, 0, 0, "", ""},
  };
  for (auto &r : rows) {
    device_def d;
    memset(&d, 0, sizeof d);
    d.idev_type = DEV_NETWORK;
    d.dsi.network.ifile_format = r.format;
    d.dsi.network.icopy_scheme = r.copy;
    ASSERT_EQ(lim_bind_tavo("device_def", &d, LIM_MODE_DEFAULT, nullptr), TAL_SUCCESS);
    EXPECT_EQ(d.dsi.network.iheight, r.height) << int(r.format);
    EXPECT_EQ(d.dsi.network.iwidth, r.width) << int(r.format);
    EXPECT_STREQ(d.dsi.network.sUserName, r.user) << int(r.copy);
    EXPECT_STREQ(d.dsi.network.sScriptName, r.script) << int(r.copy);
  }
}

// The type (or medium) that a read or a repair changes starts its member
// from that member's defaults; keys of the input are then read into it.
TEST(DeviceTypes, ChangedTypeStartsFromDefaults) {
  device_setup a = defaults();
  a.idevcount = 2;
  a.def[0] = device(DEV_WINDOW, "w");
  memset(&a.def[0].dsi, 0x5A, sizeof a.def[0].dsi);  // stale bytes of the old member
  a.def[1] = device(DEV_ARCHIVE, "mo");
  a.def[1].dsi.archive.isub_type = 2;
  a.def[1].dsi.archive.asi.Mo = {"/mnt/mo", "/dev/mo", "/dev/rmo", 1};
  ASSERT_EQ(read_dev(a,
                     "device_setup.def[0].idev_type = 7\n"
                     "device_setup.def[0].dsi.network.ifile_format = 4\n"
                     "device_setup.def[0].dsi.network.iwidth = 99\n"
                     "device_setup.def[1].dsi.archive.isub_type = 4\n"),
            TAL_SUCCESS);
  const network_device &n = a.def[0].dsi.network;
  EXPECT_EQ(n.ifile_format, 4);
  EXPECT_EQ(n.iwidth, 99);
  EXPECT_EQ(n.iheight, 0);  // not in the default group of format 1, not in the input
  EXPECT_EQ(n.iname_format, 1);
  EXPECT_EQ(n.iCompress, 2);
  EXPECT_EQ(n.inotify_scheme, 2);
  EXPECT_STREQ(n.snode_name, "");
  EXPECT_STREQ(n.sPassword, "");
  const dvd_device &dvd = a.def[1].dsi.archive.asi.Dvd;
  EXPECT_EQ(dvd.iBufSize, 200u);
  EXPECT_STREQ(dvd.sMountPoint, "");
  EXPECT_STREQ(dvd.sdevice, "");

  // The same type again keeps the member's values.
  ASSERT_EQ(read_dev(a, "device_setup.def[0].idev_type = 7\ndevice_setup.def[1].dsi.archive.isub_type = 4\n"),
            TAL_SUCCESS);
  EXPECT_EQ(a.def[0].dsi.network.iwidth, 99);

  // Repair of a type out of range: the default type with its member's defaults.
  device_setup r = defaults();
  r.idevcount = 1;
  r.def[0].idev_type = 12;
  memset(&r.def[0].dsi, 0x5A, sizeof r.def[0].dsi);
  std::string rep = pass_text(lim_bind_tavo, "device_setup", r, LIM_MODE_REPAIR);
  EXPECT_EQ(rep, "device_setup.def[0].idev_type changed from 12 to 3\n");
  EXPECT_EQ(r.def[0].dsi.window.iwidth, 640);
  EXPECT_EQ(r.def[0].dsi.window.iToolState, 1);
  EXPECT_STREQ(r.def[0].dsi.window.sdisplay, "");

  // The image modes keep choosing by the type on entry.
  device_def img;
  memset(&img, 0, sizeof img);
  img.idev_type = DEV_LINK;
  ASSERT_EQ(lim_bind_tavo("device_def", &img, LIM_MODE_MAX, nullptr), TAL_SUCCESS);
  EXPECT_EQ(img.idev_type, 9);
  EXPECT_EQ(img.dsi.link.iheight, 320);
}

TEST(DevicePassword, ScrambledAndNeverReported) {
  device_setup a = defaults();
  a.idevcount = 2;
  a.def[0] = network(1, 2, 3);
  a.def[1] = network(1, 2, 3);
  memset(a.def[1].dsi.network.sPassword, 0, sizeof a.def[1].dsi.network.sPassword);
  std::string w = write(a);
  EXPECT_NE(w.find("device_setup.def[0].dsi.network.sPassword = \"\\177"), std::string::npos);
  EXPECT_EQ(w.find("S3cr"), std::string::npos);
  EXPECT_TRUE(has_line(w, "device_setup.def[1].dsi.network.sPassword = \"\\177\""));
  device_setup b = defaults();
  ASSERT_EQ(read_dev(b, w), TAL_SUCCESS);
  EXPECT_STREQ(b.def[0].dsi.network.sPassword, "S3cr\"t\\pw");
  EXPECT_EQ(memcmp(&a, &b, sizeof a), 0);
  // A plain text is taken as it is.
  ASSERT_EQ(read_dev(b, "device_setup.def[0].dsi.network.sPassword = \"plain\"\n"), TAL_SUCCESS);
  EXPECT_STREQ(b.def[0].dsi.network.sPassword, "plain");
  // Check and repair of a bad character do not print the password.
  strcpy(b.def[0].dsi.network.sPassword, "abc\x01xyz");
  std::string rep = pass_text(lim_bind_tavo, "device_setup", b, LIM_MODE_REPAIR);
  EXPECT_EQ(rep.find("abc"), std::string::npos) << rep;
  EXPECT_NE(rep.find("sPassword"), std::string::npos) << rep;
}

TEST(DeviceNames, EveryStructureOnItsOwn) {
  const char *names[] = {"device_setup", "device_def", "printer_device", "window_device", "archive_device",
                         "network_device", "link_device", "tape_device", "mo_device", "lda_device", "dvd_device"};
  for (const char *n : names) {
    auto a = zeroed<device_setup>();
    EXPECT_EQ(lim_bind_tavo(n, &a, LIM_MODE_DEFAULT, nullptr), TAL_SUCCESS) << n;
    EXPECT_EQ(lim_bind_tavo(n, &a, LIM_MODE_REPAIR, nullptr), TAL_SUCCESS) << n;
  }
  auto a = zeroed<device_setup>();
  EXPECT_EQ(tal_status_code(lim_bind_tavo("fax_device", &a, LIM_MODE_DEFAULT, nullptr)), LIM_BAD_STRUCT);
}

} // namespace

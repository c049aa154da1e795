// Registration of the Modbus components: the package offer, the palette page and
// the two PNG icons.
#include "ModbusReg.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace modbus;

namespace {

uint32_t Crc32(const uint8_t* p, std::size_t n)
{
    uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

uint32_t Be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Walks the chunks; checks each CRC, the header and that the picture ends properly.
void ExpectRgbaPng24(const std::vector<uint8_t>& png)
{
    static const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    ASSERT_GE(png.size(), 8u + 25u + 12u);
    ASSERT_EQ(std::memcmp(png.data(), signature, 8), 0);
    std::size_t at = 8;
    std::vector<std::string> kinds;
    while (at + 12 <= png.size()) {
        const uint32_t length = Be32(&png[at]);
        ASSERT_LE(at + 12 + length, png.size());
        const std::string kind(png.begin() + long(at) + 4, png.begin() + long(at) + 8);
        EXPECT_EQ(Crc32(&png[at + 4], 4 + length), Be32(&png[at + 8 + length])) << kind;
        if (kind == "IHDR") {
            ASSERT_EQ(length, 13u);
            EXPECT_EQ(Be32(&png[at + 8]), 24u);  // width
            EXPECT_EQ(Be32(&png[at + 12]), 24u); // height
            EXPECT_EQ(png[at + 16], 8);          // bits per channel
            EXPECT_EQ(png[at + 17], 6);          // RGBA
        }
        kinds.push_back(kind);
        at += 12 + length;
    }
    EXPECT_EQ(at, png.size());
    ASSERT_GE(kinds.size(), 3u);
    EXPECT_EQ(kinds.front(), "IHDR");
    EXPECT_EQ(kinds.back(), "IEND");
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "IDAT"), kinds.end());
}

TEST(ModbusReg, OfferedToADesignerAndRegisteredOnlyWhenItAsks)
{
    // As the library was loaded: nothing in this program has asked for a
    // registration yet (the tests that register clear up after them).
    auto& registry = ComponentRegistry::Instance();
    auto units = registry.PackageUnits();
    ASSERT_EQ(std::count(units.begin(), units.end(), "ModbusReg"), 1);
    EXPECT_TRUE(registry.Pages().empty()) << "loading the library registered components";
    NamedResource icon;
    EXPECT_FALSE(registry.FindResource("TModBusClient", icon));

    registry.RegisterPackages();
    registry.RegisterPackages(); // a designer loads the package once
    ASSERT_EQ(registry.Pages(), std::vector<std::string>{"Modbus"});
    auto classes = registry.PageClasses("Modbus");
    ASSERT_EQ(classes.size(), 2u);
    EXPECT_EQ(classes[0].Name, "ModBusClient");
    EXPECT_EQ(classes[1].Name, "ModBusServer");
    for (const auto& c : classes)
        EXPECT_NE(c.Create(), nullptr) << c.Name;
    registry.Clear();
}

TEST(ModbusReg, IconsUnderTheirExactNames)
{
    auto& registry = ComponentRegistry::Instance();
    registry.Clear();
    RegisterModbusComponents();
    NamedResource client, server, wrongCase;
    ASSERT_TRUE(registry.FindResource("TModBusClient", client));
    ASSERT_TRUE(registry.FindResource("TModbusServer", server));
    EXPECT_FALSE(registry.FindResource("TModBusServer", wrongCase));
    EXPECT_FALSE(registry.FindResource("TModbusClient", wrongCase));
    EXPECT_EQ(client.Type, "PNG");
    EXPECT_EQ(server.Type, "PNG");
    EXPECT_NE(client.Data, server.Data);
    {
        SCOPED_TRACE("client icon");
        ExpectRgbaPng24(client.Data);
    }
    {
        SCOPED_TRACE("server icon");
        ExpectRgbaPng24(server.Data);
    }
    registry.Clear();
}

} // namespace

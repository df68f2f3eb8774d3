// Model rows, address texts and the list of network names: pure functions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "device/device_address.h"
#include "device/device_name_list.h"
#include "device/model_table.h"

namespace {

// Zeroing first leaves every unset ID, text and identity byte zero, so text fields end in a
// terminator. Slots 0 and 1 hold vendor and product.
DeviceRecord UsbRecord(uint32_t type, uint16_t vid, uint16_t pid, const char* serial) {
    DeviceRecord r;
    std::memset(&r, 0, sizeof r);
    r.dwInterfaceType = type;
    SetRecordUsbId(&r, 0, vid);
    SetRecordUsbId(&r, 1, pid);
    CopyRecordText(r.szSerial, serial);
    return r;
}

// Given vendorText, the text including its terminator fills abIds where the IDs would go.
// Otherwise both IDs are copied raw in host byte order.
ModelEntry Row(uint32_t type, uint16_t vid, uint16_t pid, const char* filter, const char* vendorText = nullptr) {
    ModelEntry e;
    std::memset(&e, 0, sizeof e);
    e.dwInterfaceType = type;
    if (vendorText) {
        std::memcpy(e.abIds, vendorText, std::strlen(vendorText) + 1);
    } else {
        std::memcpy(e.abIds, &vid, 2);
        std::memcpy(e.abIds + 2, &pid, 2);
    }
    // Copies at most size-1 bytes, so the last byte stays zero from the memset even for a long
    // filter.
    std::strncpy(e.szSerialFilter, filter, sizeof e.szSerialFilter - 1);
    return e;
}

TEST(ModelTable, OneRowForTheModelThenTheEndRow) {
    const ModelEntry* t = ModelTable();
    EXPECT_STREQ(t[0].szClassName, "CWN640_DPI200with300X200");
    EXPECT_EQ(t[0].dwInterfaceType, kInterfaceUsb);
    EXPECT_EQ(t[0].szSerialFilter[0], '\0');
    ASSERT_NE(t[0].pfnCreate, nullptr);
    // The table ends in a row with interface type 0 and class name "?". Loops over it stop there.
    EXPECT_EQ(t[1].dwInterfaceType, 0u);
    EXPECT_STREQ(t[1].szClassName, "?");
    // The virtual scanner answers with the row's IDs.
    EXPECT_TRUE(IsKnownModel(UsbRecord(kInterfaceVirtual, 0x2F1A, 0x0640, "VS0001_vs")));
    // A product ID one off from the row's is enough to make the record unknown.
    EXPECT_FALSE(IsKnownModel(UsbRecord(kInterfaceUsb, 0x2F1A, 0x0641, "")));
}

TEST(ModelTable, EntryMatchesByTypeIdsAndSerialFilter) {
    struct Case {
        const char* what;
        ModelEntry row;
        DeviceRecord record;
        bool match;
    };
    DeviceRecord tcp = UsbRecord(kInterfaceTcpip, 0, 0, "");
    CopyRecordText(tcp.szVendor, "halvorn");
    DeviceRecord scsi = UsbRecord(kInterfaceScsi, 0, 0, "");
    std::memcpy(scsi.abIdentity, "VENDOR", 6);
    std::memcpy(scsi.abIdentity + 8, "PRODUCT", 7);
    // The row's type differs from the record's and its vendor bytes stay zero. It gives only a
    // lowercase product at offset 8, against the record's uppercase one.
    ModelEntry scsiRow = Row(kInterfaceScsi2, 0, 0, "");
    std::memcpy(scsiRow.abIds + 8, "product", 7);
    DeviceRecord dual = UsbRecord(kInterfaceDualUsb, 1, 2, "");
    SetRecordUsbId(&dual, 2, 3);
    SetRecordUsbId(&dual, 3, 4);
    ModelEntry dualRow = Row(kInterfaceDualUsb, 1, 2, "");
    const uint16_t ids34[2] = {3, 4};
    std::memcpy(dualRow.abIds + 4, ids34, 4);
    ModelEntry dualRowOther = dualRow;
    const uint16_t otherFourth = 5;
    // Changes only the fourth ID, at byte offset 6, so a match must compare all four IDs.
    std::memcpy(dualRowOther.abIds + 6, &otherFourth, 2);

    // The cases show the rules. The virtual type 0xF01 matches USB and TCP/IP in either direction.
    // A serial filter must equal the serial exactly, including case, though a record without a
    // serial passes any filter. TCP/IP vendor text and SCSI product text compare without case, and
    // an empty row vendor matches any vendor.
    const Case cases[] = {
        {"usb ids equal", Row(1, 0x2F1A, 0x0640, ""), UsbRecord(1, 0x2F1A, 0x0640, "A"), true},
        {"usb product differs", Row(1, 0x2F1A, 0x0640, ""), UsbRecord(1, 0x2F1A, 0x0641, "A"), false},
        {"virtual record, usb row", Row(1, 0x2F1A, 0x0640, ""), UsbRecord(0xF01, 0x2F1A, 0x0640, "A"), true},
        {"usb record, virtual row", Row(0xF01, 0x2F1A, 0x0640, ""), UsbRecord(1, 0x2F1A, 0x0640, "A"), true},
        {"serial equal to filter", Row(1, 0x2F1A, 0x0640, "SN1"), UsbRecord(1, 0x2F1A, 0x0640, "SN1"), true},
        {"serial differs from filter", Row(1, 0x2F1A, 0x0640, "SN1"), UsbRecord(1, 0x2F1A, 0x0640, "SN2"), false},
        {"filter is exact (case)", Row(1, 0x2F1A, 0x0640, "SN1"), UsbRecord(1, 0x2F1A, 0x0640, "sn1"), false},
        {"filter is not a prefix", Row(1, 0x2F1A, 0x0640, "SN1"), UsbRecord(1, 0x2F1A, 0x0640, "SN10"), false},
        {"record without serial", Row(1, 0x2F1A, 0x0640, "SN1"), UsbRecord(1, 0x2F1A, 0x0640, ""), true},
        {"usb record, scsi row", Row(2, 0x2F1A, 0x0640, ""), UsbRecord(1, 0x2F1A, 0x0640, ""), false},
        {"tcpip row without vendor", Row(0x201, 0, 0, ""), tcp, true},
        {"tcpip vendor other case", Row(0x201, 0, 0, "", "HALVORN"), tcp, true},
        {"tcpip vendor differs", Row(0x201, 0, 0, "", "OTHER"), tcp, false},
        {"tcpip record, virtual row", Row(0xF01, 0, 0, "", "Halvorn"), tcp, true},
        {"tcpip record, usb row", Row(1, 0, 0, ""), tcp, false},
        {"scsi product other case", scsiRow, scsi, true},
        {"dual usb four ids", dualRow, dual, true},
        {"dual usb fourth differs", dualRowOther, dual, false},
        {"unknown record type", Row(1, 0x2F1A, 0x0640, ""), UsbRecord(0x77, 0x2F1A, 0x0640, ""), false},
    };
    for (const Case& c : cases) EXPECT_EQ(ModelEntryMatches(c.row, c.record), c.match) << c.what;
}

TEST(DeviceAddress, TextsByInterfaceType) {
    DeviceRecord usb = UsbRecord(kInterfaceUsb, 0x2F1A, 0x0640, "SN0001");
    // Also writes the text into szName. IDs are printed as 0x plus four uppercase hex digits.
    EXPECT_STREQ(FormatDeviceAddress(&usb), "usb:0x2F1A:0x0640:SN0001");
    EXPECT_STREQ(usb.szName, "usb:0x2F1A:0x0640:SN0001");
    DeviceRecord noSerial = UsbRecord(kInterfaceVirtual, 0xab, 0xcd, "");
    // An empty serial drops the trailing colon and serial altogether.
    EXPECT_STREQ(FormatDeviceAddress(&noSerial), "virtual:0x00AB:0x00CD");
    DeviceRecord dual = UsbRecord(kInterfaceDualUsb, 1, 2, "");
    SetRecordUsbId(&dual, 2, 3);
    SetRecordUsbId(&dual, 3, 0xFFFF);
    EXPECT_STREQ(FormatDeviceAddress(&dual), "dualusb:0x0001:0x0002:0x0003:0xFFFF");
    DeviceRecord tcp = UsbRecord(kInterfaceTcpip, 0, 0, "S9");
    const uint8_t ip[4] = {10, 0, 0, 12};
    std::memcpy(tcp.abIdentity, ip, 4);
    const uint16_t port = 9100;
    // The port is read raw in host order from bytes 4-5, after the four address bytes.
    std::memcpy(tcp.abIdentity + 4, &port, 2);
    CopyRecordText(tcp.szVendor, "Halvorn");
    CopyRecordText(tcp.szModel, "M640");
    EXPECT_STREQ(FormatDeviceAddress(&tcp), "tcpip:10.0.0.12:9100:Halvorn:M640:S9");
    DeviceRecord scsi = UsbRecord(kInterfaceScsi2, 0, 0, "");
    // Only the 8 vendor bytes are read, so an unterminated vendor does not run into the product.
    std::memset(scsi.abIdentity, 'V', 8);   // vendor text without a terminator in its 8 bytes
    std::memcpy(scsi.abIdentity + 8, "PROD", 5);
    EXPECT_STREQ(FormatDeviceAddress(&scsi), "scsi:VVVVVVVV:PROD");
    DeviceRecord other = UsbRecord(0x55, 1, 2, "SERIAL");
    EXPECT_STREQ(FormatDeviceAddress(&other), "???");
    // A serial that fills its field still leaves the address terminated inside 256 bytes.
    DeviceRecord longSerial = UsbRecord(kInterfaceUsb, 1, 2, std::string(127, 'S').c_str());
    FormatDeviceAddress(&longSerial);
    // The 18-character prefix plus the 127-byte serial gives 145 characters, well inside the name
    // buffer.
    EXPECT_EQ(std::strlen(longSerial.szName), std::strlen("usb:0x0001:0x0002:") + 127);
}

TEST(DeviceNameList, PrefixMatchWithoutCaseAndCutAt255) {
    DeviceNameListClear();
    DeviceNameListAdd("TCPIP:10.0.0.12");
    DeviceNameListAdd("tcpip:10.0.0.1");   // a kept text begins with it: nothing added
    DeviceNameListAdd("tcpip:10.0.0.123"); // longer: added
    // Texts over 255 characters are cut to 255 rather than refused.
    DeviceNameListAdd(std::string(300, 'x').c_str());
    auto texts = DeviceNameListTexts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "TCPIP:10.0.0.12");
    EXPECT_EQ(texts[1], "tcpip:10.0.0.123");
    EXPECT_EQ(texts[2], std::string(255, 'x'));
    DeviceNameListClear();
    EXPECT_TRUE(DeviceNameListTexts().empty());
}

// The shipped udev rule opens exactly the model table's USB devices to the user at the
// seat: a model added to the table without its rule would need root on a real machine.
TEST(ModelTable, UdevRuleNamesEveryUsbRow) {
    std::set<std::string> rows, rules;
    // Only USB rows are collected, up to the end row whose type is 0.
    for (const ModelEntry* e = ModelTable(); e->dwInterfaceType != 0; ++e) {
        if (e->dwInterfaceType != kInterfaceUsb) continue;
        uint16_t vid, pid;
        std::memcpy(&vid, e->abIds, 2);
        std::memcpy(&pid, e->abIds + 2, 2);
        char ids[64];
        // Lowercase %04x is used so the text matches the rule file's attribute form character for
        // character.
        std::snprintf(ids, sizeof ids, "ATTR{idVendor}==\"%04x\", ATTR{idProduct}==\"%04x\"", vid, pid);
        rows.insert(ids);
    }
    ASSERT_FALSE(rows.empty());
    std::ifstream f(RZ_TEST_SOURCE_DIR "/cmake/70-rzdrv.rules");
    ASSERT_TRUE(f) << "cmake/70-rzdrv.rules";
    std::string line;
    while (std::getline(f, line)) {
        // Blank lines and comment lines are not rules and would otherwise fail the checks below.
        if (line.empty() || line[0] == '#') continue;
        EXPECT_NE(line.find("SUBSYSTEM==\"usb\""), std::string::npos) << line;
        EXPECT_NE(line.find("TAG+=\"uaccess\""), std::string::npos) << line;
        const size_t at = line.find("ATTR{idVendor}");
        ASSERT_NE(at, std::string::npos) << line;
        // Cuts exactly the length of the vendor/product template from where the vendor attribute
        // begins. The rest of the line is ignored.
        rules.insert(line.substr(at, std::string("ATTR{idVendor}==\"xxxx\", ATTR{idProduct}==\"xxxx\"").size()));
    }
    // Set equality fails both for a USB row without a rule and for a rule naming no row.
    EXPECT_EQ(rules, rows);
}

}  // namespace

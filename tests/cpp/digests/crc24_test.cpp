// crc24_test.cpp -- the CRC-24 of crc: the folded path (carry-less
// multiplication) against the portable slices and a bit-at-a-time
// reference, on every length up to a few hundred bytes, at every
// alignment, and cut into runs anywhere.
#include "tcl_env.h"
#include "zovInt.h"
#include "../../../framework/cpu.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// The checksum's definition, one bit at a time.
uint32_t Crc24Reference(const unsigned char *p, size_t n)
{
    uint32_t reg = 0xB704CE;
    for (size_t i = 0; i < n; i++) {
	reg ^= static_cast<uint32_t>(p[i]) << 16;
	for (int bit = 0; bit < 8; bit++) {
	    reg <<= 1;
	    if (reg & 0x1000000) {
		reg ^= 0x1864CFB;
	    }
	}
    }
    return reg & 0xFFFFFF;
}

const MD_Desc *CrcDesc()
{
    static Tcl_Interp *interp = ZovTestInterpWithPackage();
    Zov_Registry *registry = ZovGetRegistry(interp);
    Tcl_HashEntry *h = Tcl_FindHashEntry(registry->table, "crc");
    auto *entry = static_cast<Zov_RegistryEntry *>(Tcl_GetHashValue(h));
    return static_cast<const MD_Desc *>(entry->spec->clientData);
}

// The register after the runs cut at `cuts`, through updateBufProc.
uint32_t Crc24Runs(const std::vector<unsigned char> &data,
	const std::vector<size_t> &cuts, bool portable)
{
    const MD_Desc *desc = CrcDesc();
    uint32_t reg = 0;
    ZovCpuForcePortable(portable);
    desc->startProc(&reg);
    size_t from = 0;
    for (size_t cut : cuts) {
	desc->updateBufProc(&reg, const_cast<unsigned char *>(data.data()) + from,
		static_cast<int>(cut - from));
	from = cut;
    }
    desc->updateBufProc(&reg, const_cast<unsigned char *>(data.data()) + from,
	    static_cast<int>(data.size() - from));
    ZovCpuForcePortable(false);
    return reg & 0xFFFFFF;
}

TEST(Crc24, FoldedAgreesWithPortableAtEveryLengthAndAlignment)
{
    std::mt19937 random(24);
    std::vector<unsigned char> buffer(700 + 16);
    for (auto &b : buffer) {
	b = static_cast<unsigned char>(random());
    }
    for (size_t n = 0; n <= 700; n++) {
	size_t offset = n % 16;
	std::vector<unsigned char> data(buffer.begin() + offset,
		buffer.begin() + offset + n);
	uint32_t expected = Crc24Reference(data.data(), n);
	EXPECT_EQ(Crc24Runs(data, {}, false), expected) << n;
	EXPECT_EQ(Crc24Runs(data, {}, true), expected) << n;
    }
}

TEST(Crc24, RunsCutAnywhere)
{
    std::mt19937 random(25);
    for (int round = 0; round < 300; round++) {
	std::vector<unsigned char> data(random() % 5000);
	for (auto &b : data) {
	    b = random() % 4 ? static_cast<unsigned char>(random()) : 0;
	}
	std::vector<size_t> cuts;
	for (size_t at = 0; at < data.size(); at += random() % 700) {
	    cuts.push_back(at);
	}
	uint32_t expected = Crc24Reference(data.data(), data.size());
	EXPECT_EQ(Crc24Runs(data, cuts, false), expected) << round;
	EXPECT_EQ(Crc24Runs(data, cuts, true), expected) << round;
    }
}

// Long runs, whole and in a few pieces.
TEST(Crc24, LongRunsAgree)
{
    std::mt19937 random(26);
    std::vector<unsigned char> buffer(300000);
    for (auto &b : buffer) {
	b = static_cast<unsigned char>(random());
    }
    for (int round = 0; round < 40; round++) {
	size_t n = random() % buffer.size();
	std::vector<unsigned char> data(buffer.begin(), buffer.begin() + n);
	uint32_t expected = Crc24Reference(data.data(), n);
	EXPECT_EQ(Crc24Runs(data, {}, false), expected) << n;
	EXPECT_EQ(Crc24Runs(data, {n / 3, n / 2}, false), expected) << n;
    }
}

} // namespace

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// A progressive JPEG file read from its bytes into its frame and its scans, each scan with its
// entropy-coded data and the Huffman tables in force when it starts, without decoding any of
// them. Only a file that libjpeg decodes without a warning, and only to what its scans say
// alone, gets a plan: anything libjpeg would step over, pad or smooth is left to libjpeg.
struct JpegHuffmanSpec {
    // Codes of each length 1..16 (counts[0] unused), and the symbols in code order.
    std::array<uint8_t, 17> counts = {};
    std::array<uint8_t, 256> symbols = {};
};

struct JpegPlannedComponent {
    int id = 0;
    int hSampling = 1;
    int vSampling = 1;
    // The quantisation table in natural order as it stood at the component's first scan.
    std::array<uint16_t, 64> quantisation = {};
    int widthInBlocks = 0;
    int heightInBlocks = 0;
    // Samples across and down.
    int width = 0;
    int height = 0;
};

struct JpegPlannedScan {
    // Indices into the frame's components, in the order of the scan header.
    std::vector<int> components;
    int spectralStart = 0;
    int spectralEnd = 0;
    int approximationHigh = 0;
    int approximationLow = 0;
    // The entropy-coded data: from the byte after the scan header to the marker ending it.
    size_t dataStart = 0;
    size_t dataEnd = 0;
    // The table each component of the scan decodes with: DC for a first DC scan, AC for an AC
    // scan, none for a DC refinement.
    std::vector<JpegHuffmanSpec> tables;
    // Earlier scans that code some of the same coefficients of the same component: this scan
    // may decode a block only once they have.
    std::vector<int> before;

    bool interleaved() const { return components.size() > 1; }
};

struct JpegScanPlan {
    int width = 0;
    int height = 0;
    int maxHSampling = 1;
    int maxVSampling = 1;
    // MCUs across and down in an interleaved scan.
    int mcusAcross = 0;
    int mcusDown = 0;
    std::vector<JpegPlannedComponent> components;
    std::vector<JpegPlannedScan> scans;
};

// The plan of an 8-bit progressive Huffman JPEG (SOF2) of one or three components with no
// restart interval, whose scans follow the successive approximation rules strictly and bring
// every component's DC and first nine AC coefficients to full precision (else libjpeg smooths
// the blocks), up to the end of image marker. Nothing for any other file.
std::optional<JpegScanPlan> planJpegScans(const unsigned char *data, size_t size);

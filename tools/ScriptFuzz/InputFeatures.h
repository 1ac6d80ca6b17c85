#pragma once
// What an input exercised, as hashes: the sequences of its tokens' parts, the
// engine's results, the shape of the tree it registered. A worker keeps an
// input that brings a hash its corpus has not seen.
#include <cstdint>
#include <string>
#include <vector>

class CRegObject;

// 64-bit FNV-1a of tag and the numbers.
uint64_t HashFeature(const char* tag, uint64_t a, uint64_t b = 0, uint64_t c = 0);

// The token-sequence features of script as registrar expands and reads it,
// or the expansion's failure.
void AddTokenFeatures(const CRegObject& registrar, const std::wstring& script,
                      std::vector<uint64_t>& features);

// How many keys, how deep, and which kinds of values a registered tree (in
// the harness's dump form) holds, each in buckets.
void AddTreeFeatures(const std::string& tree, std::vector<uint64_t>& features);

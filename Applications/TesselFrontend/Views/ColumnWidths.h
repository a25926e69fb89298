#pragma once
// Column widths as the Property table keeps them ("DeviceOverviewColumns"
// and "SensorDataColumns" + the logger's channel): one little-endian signed
// 32-bit value per column, in column order.
#include <cstddef>
#include <vector>

std::vector<unsigned char> ColumnWidthsToBlob(const std::vector<int>& widths);
// The widths of a value of exactly count columns; empty for any other length.
std::vector<int> ColumnWidthsFromBlob(const std::vector<unsigned char>& blob, std::size_t count);

// Per-pixel rules of the merge loops, kept inline so a merge works out its
// settings once per image instead of once per pixel.
#pragma once

// Threshold filter on one 32-bit pixel (fill, red, green, blue) with the low
// and high thresholds already multiplied by 3: the mean of the channels is
// compared exactly through their sum. The low test wins when both apply.
inline void thresholdPixel(unsigned char* pixel, int lowSum, int highSum) {
    const int sum = pixel[1] + pixel[2] + pixel[3];
    if (sum < lowSum) {
        pixel[1] = pixel[2] = pixel[3] = 0;
    } else if (sum > highSum) {
        pixel[1] = pixel[2] = pixel[3] = 255;
    }
}

// 3 x threshold in int without overflow for any stored threshold value.
inline int thresholdSum(int threshold) {
    if (threshold > 1000) return 3000;
    if (threshold < -1000) return -3000;
    return 3 * threshold;
}

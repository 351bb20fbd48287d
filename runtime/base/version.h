#pragma once

namespace vanrix {

// The one version text: returned by fncGetVersion, printed at load, held in
// the identification area and reported to the configuration program.
inline constexpr char kVersionText[] = "Vanrix developers 2026  Tessaroviel  v1.6  (Build 0001)";

}  // namespace vanrix

// libVanrix.so is vanrix_core linked whole; the version script keeps the five
// exports and hides everything else.

namespace kelm::core::str { template <class T> struct FromStr; }

// Placeholder until the subsystem's sources land; removed then.

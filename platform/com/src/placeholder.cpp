// replaced as the runtime grows

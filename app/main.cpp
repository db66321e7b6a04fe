#include <cstdio>
int main() { std::puts("tolvanek"); return 0; }

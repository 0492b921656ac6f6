// qox: build, run and deploy a GraphQL API project from the terminal.
#include <cstdio>

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  return 0;
}

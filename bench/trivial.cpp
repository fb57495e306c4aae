// Does nothing: linked against the same shared libraries as velkorin, it shows what the dynamic
// loader alone costs.
int main() {
    return 0;
}

/* The plain host defines none of the library's names. */
unsigned char *const hostile_tables[] = {0};
const unsigned hostile_table_bytes = 0;

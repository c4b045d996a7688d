# a comment

CREATE TABLE T (a INTEGER, b TEXT);
INSERT INTO T (a, b) VALUES (1, 'x;y');
   # indented comment
INSERT INTO T (a, b) VALUES (2, NULL); -- trailing comment

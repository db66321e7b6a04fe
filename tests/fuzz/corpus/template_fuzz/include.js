// helpers
if (a < b && c<=d) {
  var s = '<#tok_x p="a>b" q=\'>\'>';
  <#1x> < # _u9 >
}
<#a 'unclosed
more
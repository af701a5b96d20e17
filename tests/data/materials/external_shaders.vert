precision highp float;
uniform mat4 u_mv;
uniform mat4 u_proj;
attribute vec3 a_pos;
void main(void) { gl_Position = u_proj * u_mv * vec4(a_pos, 1.0); }
